/*
 * Parses a field-trial parameter into an int. The text may be a name from the mapping or a number
 * equal to one of the mapped values. Any other text, or a key given with no value, makes Parse
 * return false and leaves the current value unchanged.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

namespace webrtc
{
	// An integer chosen by name, or by one of the mapped integers.
	class AbstractFieldTrialEnum : public FieldTrialParameterInterface
	{
	public:
		AbstractFieldTrialEnum(
			std::string_view key, int default_value, std::map<std::string, int> mapping)
				: FieldTrialParameterInterface(key), value_(default_value),
					enum_mapping_(std::move(mapping))
		{
			// Collects the mapped ints so Parse accepts a plain number only if some name maps to
			// it; names sharing a value give one entry.
			for (const auto& [name, value] : this->enum_mapping_)
			{
				this->valid_values_.insert(value);
			}
		}

	public:
		int Get() const { return this->value_; }

	protected:
		bool Parse(std::optional<std::string> str_value) override
		{
			if (!str_value)
			{
				return false;
			}

			if (auto it = this->enum_mapping_.find(*str_value); it != this->enum_mapping_.end())
			{
				this->value_ = it->second;

				return true;
			}

			auto value = ParseTypedParameter<int>(*str_value);

			if (!value || !this->valid_values_.contains(*value))
			{
				return false;
			}

			this->value_ = *value;

			return true;
		}

	private:
		int value_;
		std::map<std::string, int> enum_mapping_;
		std::set<int> valid_values_;
	};
} // namespace webrtc
