/*
 * Holds a typed option that only "key:value" can change. A bare key or an unreadable value returns
 * false, which keeps the default and makes ParseFieldTrial log a warning.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

namespace webrtc
{
	// A parameter that needs a value: "key:value".
	template <typename T>
	class FieldTrialParameter : public FieldTrialParameterInterface
	{
	public:
		FieldTrialParameter(std::string_view key, T default_value)
				: FieldTrialParameterInterface(key), value_(default_value)
		{
		}

	public:
		T Get() const { return this->value_; }
		operator T() const { return this->value_; }
		const T* operator->() const { return &this->value_; }

	protected:
		bool Parse(std::optional<std::string> str_value) override
		{
			// A bare key carries nothing to read, so it is refused rather than taken as a reset.
			if (!str_value)
			{
				return false;
			}

			auto value = ParseTypedParameter<T>(*str_value);

			if (!value)
			{
				return false;
			}

			this->value_ = *value;

			return true;
		}

	private:
		T value_;
	};
} // namespace webrtc
