/*
 * Holds a boolean option of a trial string. A bare key turns it on, and "key:0" or "key:false"
 * turns it off. An unreadable value keeps the current value and makes ParseFieldTrial log a
 * warning.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

namespace webrtc
{
	// A boolean that the key alone sets.
	class FieldTrialFlag : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialFlag(std::string_view key) : FieldTrialFlag(key, false) {}
		FieldTrialFlag(std::string_view key, bool default_value)
				: FieldTrialParameterInterface(key), value_(default_value)
		{
		}

	public:
		bool Get() const { return this->value_; }
		explicit operator bool() const { return this->value_; }

	protected:
		bool Parse(std::optional<std::string> str_value) override
		{
			if (!str_value)
			{
				this->value_ = true;

				return true;
			}

			auto value = ParseTypedParameter<bool>(*str_value);

			if (!value)
			{
				return false;
			}

			this->value_ = *value;

			return true;
		}

	private:
		bool value_;
	};
} // namespace webrtc
