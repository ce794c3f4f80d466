#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// Bytes within a sliding time window, turned into a rate. The window is a
	// ring of slots so that Update and GetRate are constant time and allocate
	// nothing after construction. Times are loop-clock milliseconds, compared
	// with wrap-around arithmetic.
	class RateCalculator
	{
	public:
		// With scale 8000 the rate is in bits per second.
		static constexpr float BitsPerSecondScale { 8000.0f };
		static constexpr uint16_t DefaultWindowItems { 100u };

	public:
		explicit RateCalculator(
			uint64_t windowSizeMs, float scale = BitsPerSecondScale,
			uint16_t windowItems = DefaultWindowItems);

	public:
		void Update(uint64_t size, uint64_t nowMs);
		uint32_t GetRate(uint64_t nowMs);
		void Reset();
		// Lifetime byte total; Reset leaves it alone.
		uint64_t GetBytes() const { return this->bytes; }

	private:
		struct BufferItem
		{
			uint64_t count { 0u };
			uint64_t time { 0u };
		};

	private:
		void RemoveOldData(uint64_t nowMs);
		int32_t NextIndex(int32_t index) const { return (index + 1) % this->windowItems; }

	private:
		uint64_t windowSizeMs;
		float scale;
		uint16_t windowItems;
		uint64_t slotSizeMs { 1u };
		std::vector<BufferItem> buffer;
		std::optional<uint64_t> newestSlotStartMs;
		int32_t newestItemIndex { -1 };
		std::optional<uint64_t> oldestSlotStartMs;
		int32_t oldestItemIndex { -1 };
		uint64_t totalCount { 0u };
		uint64_t bytes { 0u };
		uint32_t lastRate { 0u };
		std::optional<uint64_t> lastTime;
	};
} // namespace RTC
