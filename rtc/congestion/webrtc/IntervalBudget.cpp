/*
 * Tracks a byte allowance that grows with elapsed time at the target rate and shrinks as bytes are
 * used. The balance is bounded above and below by a window-sized cap. Callers add time with
 * IncreaseBudget, subtract sent bytes with UseBudget, and read bytes_remaining or budget_ratio. A
 * negative balance is debt that later time pays off.
 */
#include "rtc/congestion/webrtc/IntervalBudget.hpp"

#include <algorithm>

namespace webrtc
{
	IntervalBudget::IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse)
			: can_build_up_underuse_(can_build_up_underuse)
	{
		set_target_rate_kbps(initial_target_rate_kbps);
	}

	void IntervalBudget::set_target_rate_kbps(int target_rate_kbps)
	{
		this->target_rate_kbps_ = target_rate_kbps;
		// kbps times ms over 8 gives bytes, since 1 kbps is one bit per millisecond.
		this->max_bytes_in_budget_ = (kWindowMs * target_rate_kbps) / 8;
		// Clamping keeps the existing balance within the new cap when the rate drops.
		this->bytes_remaining_ =
			std::clamp(this->bytes_remaining_, -this->max_bytes_in_budget_, this->max_bytes_in_budget_);
	}

	void IntervalBudget::IncreaseBudget(int64_t delta_time_ms)
	{
		// For example, 800 kbps over 10 ms gives 1000 bytes.
		const int64_t bytes = this->target_rate_kbps_ * delta_time_ms / 8;

		if (this->bytes_remaining_ < 0 || this->can_build_up_underuse_)
		{
			// Pay the debt off first, or keep what was not used.
			this->bytes_remaining_ = std::min(this->bytes_remaining_ + bytes, this->max_bytes_in_budget_);
		}
		else
		{
			// Unused budget does not carry over.
			this->bytes_remaining_ = std::min(bytes, this->max_bytes_in_budget_);
		}
	}

	void IntervalBudget::UseBudget(size_t bytes)
	{
		// Debt is floored at minus the cap.
		this->bytes_remaining_ = std::max(
			this->bytes_remaining_ - static_cast<int64_t>(static_cast<int32_t>(bytes)),
			-this->max_bytes_in_budget_);
	}

	size_t IntervalBudget::bytes_remaining() const
	{
		// Debt reads as zero.
		return static_cast<size_t>(std::max<int64_t>(this->bytes_remaining_, 0));
	}

	double IntervalBudget::budget_ratio() const
	{
		// A zero rate gives a zero cap, so return 0 instead of dividing by it.
		if (this->max_bytes_in_budget_ == 0)
		{
			return 0.0;
		}

		return static_cast<double>(this->bytes_remaining_) /
					 static_cast<double>(this->max_bytes_in_budget_);
	}
} // namespace webrtc
