// Splits a trial string on commas into "key" or "key:value" items and gives each value to the
// parameter registered for its key. Finally it calls ParseDone on each listed field, excluding
// sub-parameters. The typed readers turn value text into bool, int, double or string, or into
// rates, sizes and durations whose missing unit takes a default.
#define QV_CLASS "webrtc::FieldTrialParser"

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// A number and the unit text after it (the first run of non-blank
		// characters, at most seven). "inf" and "-inf" have no unit.
		std::optional<std::pair<double, std::string>> ParseValueWithUnit(const std::string& str)
		{
			if (str == "inf")
			{
				return std::make_pair(std::numeric_limits<double>::infinity(), std::string());
			}
			if (str == "-inf")
			{
				return std::make_pair(-std::numeric_limits<double>::infinity(), std::string());
			}

			// sscanf returning less than 1 means there is no leading number. With no unit, the
			// zero-filled buffer gives an empty string, and because %7s skips blanks, "12 kbps"
			// reads like "12kbps".
			double number { 0.0 };
			char unit[8] { 0 };

			// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
			if (std::sscanf(str.c_str(), "%lf%7s", &number, unit) < 1)
			{
				return std::nullopt;
			}

			return std::make_pair(number, std::string(unit));
		}

		void RegisterParameter(
			FieldTrialParameterInterface* field,
			std::map<std::string, FieldTrialParameterInterface*>& fieldMap,
			FieldTrialParameterInterface*& keyless)
		{
			// An empty key makes the parameter the keyless one. If several have an empty key, or
			// two share a key, the last one registered wins.
			if (field->key().empty())
			{
				keyless = field;
			}
			else
			{
				fieldMap[field->key()] = field;
			}
		}
	} // namespace

	void ParseFieldTrial(
		std::initializer_list<FieldTrialParameterInterface*> fields, std::string trial_string)
	{
		std::map<std::string, FieldTrialParameterInterface*> fieldMap;
		FieldTrialParameterInterface* keyless { nullptr };

		for (auto* field : fields)
		{
			if (field->sub_parameters_.empty())
			{
				RegisterParameter(field, fieldMap, keyless);

				continue;
			}

			// The parent is replaced by its children here, but ParseDone below still runs on the
			// parent and not on them.
			for (auto* subField : field->sub_parameters_)
			{
				RegisterParameter(subField, fieldMap, keyless);
			}
		}

		size_t pos { 0 };

		while (pos < trial_string.length())
		{
			// find gives npos when no comma or colon follows, which min clamps to the end.
			// Example: "a:1,b" from 0 gives comma 3, colon 1, key "a" and value "1", then "b" with
			// no value.
			const size_t commaPos = std::min(trial_string.find(',', pos), trial_string.length());
			const size_t colonPos = std::min(trial_string.find(':', pos), trial_string.length());
			const size_t keyEnd = std::min(commaPos, colonPos);
			const std::string key = trial_string.substr(pos, keyEnd - pos);
			std::optional<std::string> value;

			// Only a colon before the comma starts this item's value; any later colons up to the
			// comma stay inside the value.
			if (colonPos < commaPos)
			{
				value = trial_string.substr(colonPos + 1, commaPos - colonPos - 1);
			}

			pos = commaPos + 1;

			if (auto it = fieldMap.find(key); it != fieldMap.end())
			{
				if (!it->second->Parse(std::move(value)))
				{
					LogWarnTag(
						bwe, "Failed to read field with key: '%s' in trial: \"%s\"", key.c_str(),
						trial_string.c_str());
				}
			}
			else if (!value && keyless && !key.empty())
			{
				// A bare item that matches no key becomes the keyless parameter's value, so "foo"
				// alone sets a keyless string to "foo".
				if (!keyless->Parse(key))
				{
					LogWarnTag(
						bwe, "Failed to read empty key field with value: '%s' in trial: \"%s\"", key.c_str(),
						trial_string.c_str());
				}
			}
			else
			{
				// Unknown keys, and empty items such as those from ",,", are only logged at debug
				// level.
				LogDebugTag(
					bwe, "No field with key: '%s' (found in trial: \"%s\")", key.c_str(),
					trial_string.c_str());
			}
		}

		for (auto* field : fields)
		{
			field->ParseDone();
		}
	}

	template <>
	std::optional<bool> ParseTypedParameter<bool>(std::string_view str)
	{
		if (str == "true" || str == "1")
		{
			return true;
		}
		if (str == "false" || str == "0")
		{
			return false;
		}

		return std::nullopt;
	}

	template <>
	std::optional<int> ParseTypedParameter<int>(std::string_view str)
	{
		const std::string text(str);
		// With %i, "010" reads as 8 rather than 10, and any text after the number is ignored.
		int value { 0 };

		// NOLINTNEXTLINE(cert-err34-c): "%i" takes decimal, hexadecimal and octal.
		if (std::sscanf(text.c_str(), "%i", &value) != 1)
		{
			return std::nullopt;
		}

		return value;
	}

	template <>
	std::optional<double> ParseTypedParameter<double>(std::string_view str)
	{
		const std::string text(str);
		double value { 0.0 };
		char unit[2] { 0 };

		// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
		const int read = std::sscanf(text.c_str(), "%lf%1s", &value, unit);

		if (read < 1)
		{
			return std::nullopt;
		}
		// A '%' after the number scales it, so "50%" reads as 0.5; any other trailing text is
		// ignored.
		if (read == 2 && unit[0] == '%')
		{
			return value / 100;
		}

		return value;
	}

	template <>
	std::optional<std::string> ParseTypedParameter<std::string>(std::string_view str)
	{
		return std::string(str);
	}

	template <>
	std::optional<DataRate> ParseTypedParameter<DataRate>(std::string_view str)
	{
		auto result = ParseValueWithUnit(std::string(str));

		if (!result)
		{
			return std::nullopt;
		}
		// A bare number means kbps: "300" is 300 kbps, "300bps" is 300 bps, and any other unit is
		// refused.
		if (result->second.empty() || result->second == "kbps")
		{
			return DataRate::KilobitsPerSec(result->first);
		}
		if (result->second == "bps")
		{
			return DataRate::BitsPerSec(result->first);
		}

		return std::nullopt;
	}

	template <>
	std::optional<DataSize> ParseTypedParameter<DataSize>(std::string_view str)
	{
		auto result = ParseValueWithUnit(std::string(str));

		if (!result)
		{
			return std::nullopt;
		}
		if (result->second.empty() || result->second == "bytes")
		{
			return DataSize::Bytes(result->first);
		}

		return std::nullopt;
	}

	template <>
	std::optional<TimeDelta> ParseTypedParameter<TimeDelta>(std::string_view str)
	{
		auto result = ParseValueWithUnit(std::string(str));

		if (!result)
		{
			return std::nullopt;
		}
		if (result->second == "s" || result->second == "seconds")
		{
			return TimeDelta::Seconds(result->first);
		}
		// Unlike rates, a bare number here means milliseconds.
		if (result->second.empty() || result->second == "ms")
		{
			return TimeDelta::Millis(result->first);
		}
		if (result->second == "us")
		{
			return TimeDelta::Micros(result->first);
		}

		return std::nullopt;
	}
} // namespace webrtc
