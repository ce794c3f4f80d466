/*
 * Holds an optional typed option. "key:value" stores what ParseTypedParameter reads, a bare key
 * empties it, and an unreadable value keeps the old state.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

namespace webrtc
{
	// A parameter that may hold no value; the key alone clears it.
	template <typename T>
	class FieldTrialOptional : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialOptional(std::string_view key) : FieldTrialParameterInterface(key) {}
		FieldTrialOptional(std::string_view key, std::optional<T> default_value)
				: FieldTrialParameterInterface(key), value_(default_value)
		{
		}

	public:
		std::optional<T> GetOptional() const { return this->value_; }
		// Value, operator* and operator-> go through std::optional::value, so calling them while
		// empty throws std::bad_optional_access; test operator bool first.
		const T& Value() const { return this->value_.value(); }
		const T& operator*() const { return this->value_.value(); }
		const T* operator->() const { return &this->value_.value(); }
		explicit operator bool() const { return this->value_.has_value(); }

	protected:
		bool Parse(std::optional<std::string> str_value) override
		{
			if (!str_value)
			{
				this->value_.reset();

				return true;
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
		std::optional<T> value_;
	};
} // namespace webrtc
