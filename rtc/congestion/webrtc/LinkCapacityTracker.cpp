/*
 * Tracks a capacity estimate in bps. OnStartingRate seeds it only before any timed update,
 * OnRateUpdate pulls it smoothly up toward higher acknowledged rates, and OnOveruse and
 * OnRttBackoff clamp it down at once. Every timed call stamps the time from which the next rise
 * measures its smoothing.
 */
#include "rtc/congestion/webrtc/LinkCapacityTracker.hpp"

#include <algorithm>
#include <cmath>

#include "rtc/congestion/FieldTrial.hpp"

namespace webrtc
{
	LinkCapacityTracker::LinkCapacityTracker()
	{
		ParseFieldTrial(
			{ &this->tracking_rate_ }, field_trial::FindFullName("WebRTC-Bwe-LinkCapacity"));
	}

	void LinkCapacityTracker::OnStartingRate(DataRate start_rate)
	{
		// The timestamp stays minus infinity until a timed call, so a starting rate given after
		// that is ignored.
		if (this->last_link_capacity_update_.IsInfinite())
		{
			this->capacity_estimate_bps_ = start_rate.BpsAsDouble();
		}
	}

	void LinkCapacityTracker::OnRateUpdate(DataRate acknowledged, Timestamp at_time)
	{
		if (acknowledged.BpsAsDouble() > this->capacity_estimate_bps_)
		{
			const TimeDelta delta = at_time - this->last_link_capacity_update_;
			// Alpha is the weight kept on the old estimate. If 10 s have passed with a 10 s rate,
			// alpha = e^-1 ≈ 0.37. A non-finite gap, as before any stamp, gives 0 and jumps
			// straight to the acknowledged rate.
			const double alpha = delta.IsFinite() ? std::exp(-(delta / this->tracking_rate_.Get())) : 0.0;

			this->capacity_estimate_bps_ =
				alpha * this->capacity_estimate_bps_ + (1 - alpha) * acknowledged.BpsAsDouble();
		}

		this->last_link_capacity_update_ = at_time;
	}

	void LinkCapacityTracker::OnOveruse(DataRate acknowledged_rate, Timestamp at_time)
	{
		this->capacity_estimate_bps_ =
			std::min(this->capacity_estimate_bps_, acknowledged_rate.BpsAsDouble());
		this->last_link_capacity_update_ = at_time;
	}

	void LinkCapacityTracker::OnRttBackoff(DataRate backoff_rate, Timestamp at_time)
	{
		this->capacity_estimate_bps_ =
			std::min(this->capacity_estimate_bps_, backoff_rate.BpsAsDouble());
		this->last_link_capacity_update_ = at_time;
	}
} // namespace webrtc
