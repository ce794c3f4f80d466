#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

namespace RTC
{
	// Named format parameters of a codec or a header extension ("apt",
	// "useinbandfec", ...). Keys are case-sensitive.
	class Parameters
	{
	public:
		class Value
		{
		public:
			// Equal to the member numbers of the schema union, so that the union
			// type is written and read without a table.
			enum class Type : uint8_t
			{
				BOOLEAN = 1,
				INTEGER = 2,
				DOUBLE = 3,
				STRING = 4,
				ARRAY_OF_INTEGERS = 5
			};

		public:
			explicit Value(bool value) : type(Type::BOOLEAN), boolValue(value) {}
			explicit Value(int32_t value) : type(Type::INTEGER), intValue(value) {}
			explicit Value(double value) : type(Type::DOUBLE), doubleValue(value) {}
			explicit Value(std::string value) : type(Type::STRING), stringValue(std::move(value)) {}
			explicit Value(std::vector<int32_t> value)
					: type(Type::ARRAY_OF_INTEGERS), intArray(std::move(value))
			{
			}

			// Equal doubles, or the same bits: a stored NaN equals itself, and -0.0
			// equals the 0.0 that a dump (which leaves a zero out) reads back as,
			// so a dictionary read back from its dump equals the original.
			static bool SameDouble(double a, double b)
			{
				return a == b || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
			}

			bool operator==(const Value& other) const
			{
				return this->type == other.type && this->boolValue == other.boolValue &&
							 this->intValue == other.intValue &&
							 SameDouble(this->doubleValue, other.doubleValue) &&
							 this->stringValue == other.stringValue && this->intArray == other.intArray;
			}

		public:
			// The members of the other kinds keep their zero, which is what the
			// getters give for an entry of the wrong kind.
			Type type;
			bool boolValue { false };
			int32_t intValue { 0 };
			double doubleValue { 0.0 };
			std::string stringValue;
			std::vector<int32_t> intArray;
		};

	public:
		// Adds the entries of a request; the first entry of a name wins, and
		// entries without a name or a usable value are skipped.
		void Set(const flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>& data);
		// One table per entry; the caller writes them as its `parameters` vector.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool HasBoolean(const std::string& key) const { return HasType(key, Value::Type::BOOLEAN); }
		bool HasInteger(const std::string& key) const { return HasType(key, Value::Type::INTEGER); }
		// Zero counts as positive: an "apt" may name payload type 0.
		bool HasPositiveInteger(const std::string& key) const;
		bool HasDouble(const std::string& key) const { return HasType(key, Value::Type::DOUBLE); }
		bool HasString(const std::string& key) const { return HasType(key, Value::Type::STRING); }
		bool HasArrayOfIntegers(const std::string& key) const
		{
			return HasType(key, Value::Type::ARRAY_OF_INTEGERS);
		}
		bool IncludesInteger(const std::string& key, int32_t value) const;

		// The getters do not test the kind; the key must exist (test with the
		// matching Has first), else the process aborts.
		bool GetBoolean(const std::string& key) const;
		int32_t GetInteger(const std::string& key) const;
		double GetDouble(const std::string& key) const;
		const std::string& GetString(const std::string& key) const;
		const std::vector<int32_t>& GetArrayOfIntegers(const std::string& key) const;

		bool operator==(const Parameters& other) const = default;

	private:
		bool HasType(const std::string& key, Value::Type type) const;

	private:
		absl::flat_hash_map<std::string, Value> mapKeyValues;
	};
} // namespace RTC
