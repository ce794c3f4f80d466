/*
 * Parses both trial strings into the same four fields in turn. Keys absent from both keep the
 * defaults given in the header.
 */
#include "rtc/congestion/webrtc/BitrateProberConfig.hpp"

namespace webrtc
{
	BitrateProberConfig::BitrateProberConfig(const WebRtcKeyValueConfig* key_value_config)
	{
		ParseFieldTrial(
			{ &this->min_probe_packets_sent, &this->min_probe_delta, &this->min_probe_duration,
				&this->max_probe_delay },
			key_value_config->Lookup("WebRTC-Bwe-ProbingConfiguration"));
		ParseFieldTrial(
			{ &this->min_probe_packets_sent, &this->min_probe_delta, &this->min_probe_duration,
				&this->max_probe_delay },
			key_value_config->Lookup("WebRTC-Bwe-ProbingBehavior"));
	}
} // namespace webrtc
