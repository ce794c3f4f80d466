#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// A byte budget that refills at a target rate and holds at most 500 ms
	// worth of bytes; it may go into debt down to the same amount.
	class IntervalBudget
	{
	public:
		static constexpr int64_t kWindowMs { 500 };

	public:
		explicit IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse = false);

	public:
		void set_target_rate_kbps(int target_rate_kbps);
		void IncreaseBudget(int64_t delta_time_ms);
		void UseBudget(size_t bytes);
		size_t bytes_remaining() const;
		// Remaining bytes over the maximum: from -1 (full debt) to 1 (full).
		double budget_ratio() const;
		int target_rate_kbps() const { return this->target_rate_kbps_; }

	private:
		int target_rate_kbps_ { 0 };
		int64_t max_bytes_in_budget_ { 0 };
		int64_t bytes_remaining_ { 0 };
		// Whether unused budget carries over to the next interval.
		bool can_build_up_underuse_;
	};
} // namespace webrtc
