/*
 * Fills the probe-controller settings from field-trial strings. The combined
 * "WebRTC-Bwe-ProbingConfiguration" trial is parsed first, then four per-feature trials, each over
 * a subset of the same fields. Because the parses run in this order over shared fields, a key set
 * both in the combined trial and in a per-feature trial ends up with the per-feature value.
 */
#include "rtc/congestion/webrtc/ProbeControllerConfig.hpp"

namespace webrtc
{
	ProbeControllerConfig::ProbeControllerConfig(const WebRtcKeyValueConfig* key_value_config)
	{
		// The list covers every field a trial may set, so a single combined trial string can
		// configure all probing at once.
		ParseFieldTrial(
			{ &this->first_exponential_probe_scale, &this->second_exponential_probe_scale,
				&this->further_exponential_probe_scale, &this->further_probe_threshold,
				&this->alr_probing_interval, &this->alr_probe_scale, &this->first_allocation_probe_scale,
				&this->second_allocation_probe_scale, &this->allocation_allow_further_probing },
			key_value_config->Lookup("WebRTC-Bwe-ProbingConfiguration"));
		// Older trials, each with a subset of the keys; a later one overrides.
		ParseFieldTrial(
			{ &this->first_exponential_probe_scale, &this->second_exponential_probe_scale },
			key_value_config->Lookup("WebRTC-Bwe-InitialProbing"));
		// This trial controls how far exponential probing continues after the two initial probes.
		ParseFieldTrial(
			{ &this->further_exponential_probe_scale, &this->further_probe_threshold },
			key_value_config->Lookup("WebRTC-Bwe-ExponentialProbing"));
		ParseFieldTrial(
			{ &this->alr_probing_interval, &this->alr_probe_scale },
			key_value_config->Lookup("WebRTC-Bwe-AlrProbing"));
		// This trial controls probing when the allocated bitrate rises, including whether such
		// probes may continue further.
		ParseFieldTrial(
			{ &this->first_allocation_probe_scale, &this->second_allocation_probe_scale,
				&this->allocation_allow_further_probing },
			key_value_config->Lookup("WebRTC-Bwe-AllocationProbing"));
	}
} // namespace webrtc
