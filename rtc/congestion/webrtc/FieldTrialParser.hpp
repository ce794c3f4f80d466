#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"

namespace webrtc
{
	// A trial value is a list "key:value,key,..." of keyed parameters. A class
	// that reads one holds a parameter object per key, built with its default,
	// and hands them with the value to ParseFieldTrial, which overwrites the
	// defaults of the keys it finds. Bad values are logged and ignored: a trial
	// never stops the construction of its reader.
	class FieldTrialParameterInterface
	{
	public:
		virtual ~FieldTrialParameterInterface() = default;

	public:
		const std::string& key() const { return this->key_; }

	protected:
		explicit FieldTrialParameterInterface(std::string_view key) : key_(key) {}
		FieldTrialParameterInterface(const FieldTrialParameterInterface&) = default;
		FieldTrialParameterInterface& operator=(const FieldTrialParameterInterface&) = default;

	protected:
		// `str_value` is absent when the key came without ":"; false when the value
		// was not taken.
		virtual bool Parse(std::optional<std::string> str_value) = 0;
		virtual void ParseDone() {}

	protected:
		// Registered in place of this parameter when not empty.
		std::vector<FieldTrialParameterInterface*> sub_parameters_;

	private:
		friend void ParseFieldTrial(
			std::initializer_list<FieldTrialParameterInterface*> fields, std::string trial_string);

	private:
		std::string key_;
	};

	// Overwrites the listed parameters from `trial_string`.
	void ParseFieldTrial(
		std::initializer_list<FieldTrialParameterInterface*> fields, std::string trial_string);

	// The text read as a T; empty when it cannot be. Defined for bool, int,
	// double, std::string, DataRate, DataSize and TimeDelta.
	template <typename T>
	std::optional<T> ParseTypedParameter(std::string_view str);

	template <>
	std::optional<bool> ParseTypedParameter<bool>(std::string_view str);
	template <>
	std::optional<int> ParseTypedParameter<int>(std::string_view str);
	template <>
	std::optional<double> ParseTypedParameter<double>(std::string_view str);
	template <>
	std::optional<std::string> ParseTypedParameter<std::string>(std::string_view str);
	template <>
	std::optional<DataRate> ParseTypedParameter<DataRate>(std::string_view str);
	template <>
	std::optional<DataSize> ParseTypedParameter<DataSize>(std::string_view str);
	template <>
	std::optional<TimeDelta> ParseTypedParameter<TimeDelta>(std::string_view str);
} // namespace webrtc
