#define QV_CLASS "RTC::RateCalculator"

#include "rtc/rtp/RateCalculator.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace RTC
{
	namespace
	{
		// Serial-number order of 64-bit times: a is older than b when b - a
		// (mod 2^64) lies in 1 .. 2^63.
		bool isOlder(uint64_t a, uint64_t b)
		{
			const uint64_t diff = b - a;

			return diff != 0 && diff <= (uint64_t { 1 } << 63);
		}
	} // namespace

	RateCalculator::RateCalculator(uint64_t windowMs, float rateScale, uint16_t items)
			: windowSizeMs(windowMs), scale(rateScale), windowItems(items), buffer(items)
	{
		// Checked before the division below, which an empty ring would fault.
		Assert(items > 0, "windowItems cannot be 0");

		this->slotSizeMs = windowMs < items ? 1u : windowMs / items;
	}

	void RateCalculator::Update(uint64_t size, uint64_t nowMs)
	{
		// The clock went backwards past the oldest slot: nothing to account.
		if (this->oldestSlotStartMs && isOlder(nowMs, *this->oldestSlotStartMs))
		{
			return;
		}

		this->bytes += size;

		RemoveOldData(nowMs);

		// A time between the oldest and the newest slot start counts in the newest.
		const bool newSlot = this->newestItemIndex < 0 || !this->newestSlotStartMs ||
												 static_cast<int64_t>(nowMs - *this->newestSlotStartMs) >=
													 static_cast<int64_t>(this->slotSizeMs);

		if (newSlot)
		{
			this->newestItemIndex = NextIndex(this->newestItemIndex);
			this->newestSlotStartMs = nowMs;

			// Only reachable when the window is not a whole number of slots: the
			// overwritten slot leaves the window.
			if (this->newestItemIndex == this->oldestItemIndex)
			{
				this->totalCount -= this->buffer[this->oldestItemIndex].count;
				this->oldestItemIndex = NextIndex(this->oldestItemIndex);
				this->oldestSlotStartMs = this->buffer[this->oldestItemIndex].time;
			}

			Assert(
				this->newestItemIndex != this->oldestItemIndex,
				"newest index overlaps with the oldest one [newestItemIndex:%i, oldestItemIndex:%i]",
				this->newestItemIndex, this->oldestItemIndex);

			this->buffer[this->newestItemIndex] = { size, nowMs };
		}
		else
		{
			this->buffer[this->newestItemIndex].count += size;
		}

		if (this->oldestItemIndex == -1)
		{
			this->oldestItemIndex = this->newestItemIndex;
			this->oldestSlotStartMs = nowMs;
		}

		this->totalCount += size;
		this->lastRate = 0u;
		this->lastTime.reset();
	}

	uint32_t RateCalculator::GetRate(uint64_t nowMs)
	{
		if (this->lastTime && *this->lastTime == nowMs)
		{
			return this->lastRate;
		}

		RemoveOldData(nowMs);

		this->lastTime = nowMs;

		const float factor = this->scale / static_cast<float>(this->windowSizeMs);
		const float rate = static_cast<float>(this->totalCount) * factor + 0.5f;

		this->lastRate = static_cast<uint32_t>(static_cast<uint64_t>(rate));

		return this->lastRate;
	}

	void RateCalculator::Reset()
	{
		std::fill(this->buffer.begin(), this->buffer.end(), BufferItem {});
		this->newestSlotStartMs.reset();
		this->newestItemIndex = -1;
		this->oldestSlotStartMs.reset();
		this->oldestItemIndex = -1;
		this->totalCount = 0u;
		this->lastRate = 0u;
		this->lastTime.reset();
	}

	void RateCalculator::RemoveOldData(uint64_t nowMs)
	{
		if (!this->oldestSlotStartMs || this->newestItemIndex < 0 || this->oldestItemIndex < 0)
		{
			return;
		}

		const uint64_t cutOffMs = nowMs - this->windowSizeMs;

		// The oldest slot started after the cut-off: all still inside.
		if (isOlder(cutOffMs, *this->oldestSlotStartMs))
		{
			return;
		}

		// The newest slot too is at or before the cut-off: all outside.
		if (!isOlder(cutOffMs, *this->newestSlotStartMs))
		{
			Reset();

			return;
		}

		// The newest slot is inside, so the walk stops at the latest there.
		while (!isOlder(cutOffMs, *this->oldestSlotStartMs))
		{
			auto& oldest = this->buffer[this->oldestItemIndex];

			this->totalCount -= oldest.count;
			oldest = {};
			this->oldestItemIndex = NextIndex(this->oldestItemIndex);
			this->oldestSlotStartMs = this->buffer[this->oldestItemIndex].time;
		}
	}
} // namespace RTC
