#pragma once

#include <string>
#include <string_view>

// The process-wide field-trial text: entries "name/value/" that switch
// congestion-control behaviours on or off and tune them.
namespace webrtc
{
	namespace field_trial
	{
		// Validates the text and installs a copy of it; an invalid text throws
		// (std::runtime_error) and leaves the installed text as it was. The worker
		// installs once per process; installing again, which only tests do, makes
		// a new copy current and keeps every earlier one alive for the rest of the
		// process, so text returned before stays readable.
		void InitFieldTrialsFromString(const char* trials_string);

		// The installed text, or null before installation.
		const char* GetFieldTrialString();

		// The value of the named trial, or empty when it is absent.
		std::string FindFullName(std::string_view name);

		// Whether the value of the named trial begins with "Enabled".
		bool IsEnabled(const char* name);
	} // namespace field_trial
} // namespace webrtc
