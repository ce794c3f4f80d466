#pragma once

#include <optional>
#include <string>

#include "rtc/congestion/FieldTrial.hpp"

// Installs a field-trial text for one test and puts back the process's text,
// which other suites may rely on, afterwards.
class FieldTrialGuard
{
public:
	explicit FieldTrialGuard(const char* text)
	{
		if (const char* installed = webrtc::field_trial::GetFieldTrialString())
		{
			this->saved = installed;
		}

		webrtc::field_trial::InitFieldTrialsFromString(text);
	}
	FieldTrialGuard(const FieldTrialGuard&) = delete;
	FieldTrialGuard& operator=(const FieldTrialGuard&) = delete;
	~FieldTrialGuard()
	{
		webrtc::field_trial::InitFieldTrialsFromString(this->saved ? this->saved->c_str() : nullptr);
	}

private:
	std::optional<std::string> saved;
};
