/*
 * Answers key lookups from the process-wide field-trial text; absent keys give empty.
 */
#include "rtc/congestion/FieldTrialBasedConfig.hpp"

#include "rtc/congestion/FieldTrial.hpp"

namespace webrtc
{
	std::string FieldTrialBasedConfig::Lookup(std::string_view key) const
	{
		return field_trial::FindFullName(key);
	}
} // namespace webrtc
