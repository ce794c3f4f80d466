#pragma once

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/FieldTrialFlag.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// Cuts the target while the propagation RTT, aged by the time without
	// feedback, exceeds a limit. Inert unless "WebRTC-Bwe-MaxRttLimit" sets one.
	class RttBasedBackoff
	{
	public:
		RttBasedBackoff();

	public:
		void OnRouteChange();
		void UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt);
		// The last propagation RTT plus the time since it was measured, minus
		// (with "safe_timeout") the time since the last packet was sent, which
		// would have given no feedback anyway.
		TimeDelta CorrectedRtt(Timestamp at_time) const;

	public:
		FieldTrialParameter<TimeDelta> rtt_limit_ { "limit", TimeDelta::PlusInfinity() };
		FieldTrialParameter<double> drop_fraction_ { "fraction", 0.5 };
		FieldTrialParameter<TimeDelta> drop_interval_ { "interval", TimeDelta::Millis(300) };
		FieldTrialFlag persist_on_route_change_ { "persist" };
		FieldTrialParameter<bool> safe_timeout_ { "safe_timeout", true };
		FieldTrialParameter<DataRate> bandwidth_floor_ { "floor", DataRate::BitsPerSec(5000) };

	public:
		Timestamp last_propagation_rtt_update_ { Timestamp::PlusInfinity() };
		TimeDelta last_propagation_rtt_ { TimeDelta::Zero() };
		Timestamp last_packet_sent_ { Timestamp::MinusInfinity() };
	};
} // namespace webrtc
