/*
 * Measures a rate over a sliding window using a ring with one count bucket per millisecond and a
 * running total, so a rate is a single division. Update adds into the bucket for its millisecond.
 * EraseOld drops buckets older than the current window and advances the oldest time and ring index
 * together. Update, Rate and SetWindowSize all call EraseOld first, so the total always matches
 * the window.
 */
#include "rtc/congestion/webrtc/RateStatistics.hpp"

#include <algorithm>

namespace webrtc
{
	// Setting oldest_time_ to minus the window size marks the object as uninitialized for
	// IsInitialized; the buckets start zeroed.
	RateStatistics::RateStatistics(int64_t window_size_ms, float scale)
			: buckets_(new Bucket[window_size_ms]()), oldest_time_(-window_size_ms), scale_(scale),
				max_window_size_ms_(window_size_ms), current_window_size_ms_(window_size_ms)
	{
	}

	// Deep-copies the bucket ring, since the unique_ptr itself cannot be copied.
	RateStatistics::RateStatistics(const RateStatistics& other)
			: buckets_(new Bucket[other.max_window_size_ms_]),
				accumulated_count_(other.accumulated_count_), num_samples_(other.num_samples_),
				oldest_time_(other.oldest_time_), oldest_index_(other.oldest_index_), scale_(other.scale_),
				max_window_size_ms_(other.max_window_size_ms_),
				current_window_size_ms_(other.current_window_size_ms_)
	{
		std::copy_n(other.buckets_.get(), other.max_window_size_ms_, this->buckets_.get());
	}

	void RateStatistics::Reset()
	{
		this->accumulated_count_ = 0u;
		this->num_samples_ = 0u;
		this->oldest_time_ = -this->max_window_size_ms_;
		this->oldest_index_ = 0;
		this->current_window_size_ms_ = this->max_window_size_ms_;
		std::fill_n(this->buckets_.get(), this->max_window_size_ms_, Bucket());
	}

	void RateStatistics::Update(size_t count, int64_t now_ms)
	{
		// A sample older than the oldest kept millisecond is dropped.
		if (now_ms < this->oldest_time_)
		{
			return;
		}

		EraseOld(now_ms);

		// The first sample fixes where the window starts.
		if (!IsInitialized())
		{
			this->oldest_time_ = now_ms;
		}

		// EraseOld has kept now within the window, so one wrap suffices. For example, with a 1000
		// ms maximum, oldest_index_ 900 and now 150 ms after oldest_time_, the index is 1050 −
		// 1000 = 50.
		int64_t index = this->oldest_index_ + (now_ms - this->oldest_time_);

		if (index >= this->max_window_size_ms_)
		{
			index -= this->max_window_size_ms_;
		}

		this->buckets_[index].sum += count;
		++this->buckets_[index].samples;
		this->accumulated_count_ += count;
		++this->num_samples_;
	}

	std::optional<uint32_t> RateStatistics::Rate(int64_t now_ms)
	{
		EraseOld(now_ms);

		// The span runs from the oldest kept millisecond to now, inclusive.
		const int64_t activeWindowSize = now_ms - this->oldest_time_ + 1;

		// No rate is given for an empty window, a one-millisecond span, or a single sample before
		// the window has filled.
		if (
			this->num_samples_ == 0u || activeWindowSize <= 1 ||
			(this->num_samples_ <= 1u && activeWindowSize < this->current_window_size_ms_))
		{
			return std::nullopt;
		}

		// For example, 5000 bytes over a 1000 ms span with scale 8000 gives 5000 × 8000 / 1000 =
		// 40000 bps, rounded by adding 0.5.
		const float scale = this->scale_ / static_cast<float>(activeWindowSize);

		return static_cast<uint32_t>(static_cast<float>(this->accumulated_count_) * scale + 0.5f);
	}

	bool RateStatistics::SetWindowSize(int64_t window_size_ms, int64_t now_ms)
	{
		if (window_size_ms <= 0 || window_size_ms > this->max_window_size_ms_)
		{
			return false;
		}

		this->current_window_size_ms_ = window_size_ms;
		EraseOld(now_ms);

		return true;
	}

	void RateStatistics::EraseOld(int64_t now_ms)
	{
		if (!IsInitialized())
		{
			return;
		}

		// This is the first millisecond still inside the window.
		const int64_t newOldestTime = now_ms - this->current_window_size_ms_ + 1;

		if (newOldestTime <= this->oldest_time_)
		{
			return;
		}

		// The loop stops early once no samples remain. Every bucket is then empty, so jumping
		// oldest_time_ without moving the index leaves no count misplaced.
		while (this->num_samples_ > 0u && this->oldest_time_ < newOldestTime)
		{
			Bucket& oldestBucket = this->buckets_[this->oldest_index_];

			this->accumulated_count_ -= oldestBucket.sum;
			this->num_samples_ -= oldestBucket.samples;
			oldestBucket = Bucket();

			if (++this->oldest_index_ >= this->max_window_size_ms_)
			{
				this->oldest_index_ = 0;
			}

			++this->oldest_time_;
		}

		this->oldest_time_ = newOldestTime;
	}
} // namespace webrtc
