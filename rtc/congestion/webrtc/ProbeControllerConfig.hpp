#pragma once

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/FieldTrialFlag.hpp"
#include "rtc/congestion/webrtc/FieldTrialOptional.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"

namespace webrtc
{
	// When and how high the probe controller probes.
	struct ProbeControllerConfig
	{
		explicit ProbeControllerConfig(const WebRtcKeyValueConfig* key_value_config);

		// The two initial probes, as multiples of the start bitrate.
		FieldTrialParameter<double> first_exponential_probe_scale { "p1", 3.0 };
		FieldTrialOptional<double> second_exponential_probe_scale { "p2", 6.0 };
		// Each further probe, as a multiple of the estimate.
		FieldTrialParameter<double> further_exponential_probe_scale { "step_size", 2.0 };
		// Share of the last probe the estimate must exceed to probe further.
		FieldTrialParameter<double> further_probe_threshold { "further_probe_threshold", 0.7 };
		FieldTrialParameter<TimeDelta> alr_probing_interval { "alr_interval", TimeDelta::Seconds(5) };
		FieldTrialParameter<double> alr_probe_scale { "alr_scale", 2.0 };
		// Probes on a rise of the allocated bitrate, as multiples of it.
		FieldTrialOptional<double> first_allocation_probe_scale { "alloc_p1", 1.0 };
		FieldTrialOptional<double> second_allocation_probe_scale { "alloc_p2", 2.0 };
		FieldTrialFlag allocation_allow_further_probing { "alloc_probe_further", false };
	};
} // namespace webrtc
