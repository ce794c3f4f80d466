#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace webrtc
{
	// A rate over a sliding window of whole milliseconds: counts summed per
	// millisecond in a ring of buckets; the rate is sum × scale / window.
	class RateStatistics
	{
	public:
		// With `scale` 8000, bytes per millisecond become bits per second.
		RateStatistics(int64_t window_size_ms, float scale);
		RateStatistics(const RateStatistics& other);
		RateStatistics(RateStatistics&& other) noexcept = default;
		RateStatistics& operator=(const RateStatistics&) = delete;
		~RateStatistics() = default;

	public:
		void Reset();
		void Update(size_t count, int64_t now_ms);
		// Forgets what fell out of the window first.
		std::optional<uint32_t> Rate(int64_t now_ms);
		// False (nothing changed) when not within 1 to the maximum window.
		bool SetWindowSize(int64_t window_size_ms, int64_t now_ms);
		bool IsInitialized() const { return this->oldest_time_ != -this->max_window_size_ms_; }

	private:
		struct Bucket
		{
			size_t sum { 0u };
			size_t samples { 0u };
		};

	private:
		void EraseOld(int64_t now_ms);

	private:
		std::unique_ptr<Bucket[]> buckets_;
		size_t accumulated_count_ { 0u };
		size_t num_samples_ { 0u };
		int64_t oldest_time_;
		int32_t oldest_index_ { 0 };
		float scale_;
		int64_t max_window_size_ms_;
		int64_t current_window_size_ms_;
	};
} // namespace webrtc
