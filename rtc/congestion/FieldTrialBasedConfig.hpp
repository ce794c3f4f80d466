#pragma once

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"

namespace webrtc
{
	// Answers from the process-wide field-trial text.
	class FieldTrialBasedConfig : public WebRtcKeyValueConfig
	{
	public:
		std::string Lookup(std::string_view key) const override;
	};
} // namespace webrtc
