#pragma once

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// A smoothed estimate of the link capacity: it follows increases slowly (an
	// exponential average over "rate") and drops at once on overuse or RTT
	// back-off. Trial "WebRTC-Bwe-LinkCapacity".
	class LinkCapacityTracker
	{
	public:
		LinkCapacityTracker();

	public:
		void OnStartingRate(DataRate start_rate);
		void OnRateUpdate(DataRate acknowledged, Timestamp at_time);
		void OnOveruse(DataRate acknowledged_rate, Timestamp at_time);
		void OnRttBackoff(DataRate backoff_rate, Timestamp at_time);
		DataRate estimate() const { return DataRate::BitsPerSec(this->capacity_estimate_bps_); }

	private:
		FieldTrialParameter<TimeDelta> tracking_rate_ { "rate", TimeDelta::Seconds(10) };
		double capacity_estimate_bps_ { 0.0 };
		Timestamp last_link_capacity_update_ { Timestamp::MinusInfinity() };
	};
} // namespace webrtc
