#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

namespace webrtc
{
	// A parameter that needs a value within inclusive limits; a value outside
	// them is refused and the current one kept.
	template <typename T>
	class FieldTrialConstrained : public FieldTrialParameterInterface
	{
	public:
		FieldTrialConstrained(
			std::string_view key, T default_value, std::optional<T> lower_limit,
			std::optional<T> upper_limit)
				: FieldTrialParameterInterface(key), value_(default_value), lower_limit_(lower_limit),
					upper_limit_(upper_limit)
		{
		}

	public:
		T Get() const { return this->value_; }
		operator T() const { return this->value_; }
		const T* operator->() const { return &this->value_; }

	protected:
		bool Parse(std::optional<std::string> str_value) override
		{
			if (!str_value)
			{
				return false;
			}

			auto value = ParseTypedParameter<T>(*str_value);

			// Written as negated "within" tests so that a NaN fails whenever a limit is set.
			if (
				!value || (this->lower_limit_ && !(*value >= *this->lower_limit_)) ||
				(this->upper_limit_ && !(*value <= *this->upper_limit_)))
			{
				return false;
			}

			this->value_ = *value;

			return true;
		}

	private:
		T value_;
		std::optional<T> lower_limit_;
		std::optional<T> upper_limit_;
	};
} // namespace webrtc
