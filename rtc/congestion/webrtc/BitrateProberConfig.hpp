#pragma once

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"

namespace webrtc
{
	// The prober's tunables, from "WebRTC-Bwe-ProbingConfiguration" and then
	// "WebRTC-Bwe-ProbingBehavior" (a key in both takes the second value).
	struct BitrateProberConfig
	{
		explicit BitrateProberConfig(const WebRtcKeyValueConfig* key_value_config);

		// The fewest probes a cluster sends.
		FieldTrialParameter<int> min_probe_packets_sent { "min_probe_packets_sent", 5 };
		// Sets the bytes sent per pacer tick.
		FieldTrialParameter<TimeDelta> min_probe_delta { "min_probe_delta", TimeDelta::Millis(1) };
		// Sets the fewest bytes a cluster sends.
		FieldTrialParameter<TimeDelta> min_probe_duration { "min_probe_duration",
																												TimeDelta::Millis(15) };
		// How late a probe may be before it is given up for this tick.
		FieldTrialParameter<TimeDelta> max_probe_delay { "max_probe_delay", TimeDelta::Millis(3) };
	};
} // namespace webrtc
