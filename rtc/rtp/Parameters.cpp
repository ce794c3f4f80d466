// Converts named codec and header-extension parameters between the flatbuffers request form and an
// in-memory dictionary, and answers typed lookups on that dictionary. Set decodes each request
// entry through ValueFromFbs, which dispatches on the entry's union type and yields nothing when
// the announced payload is missing. FillBuffer walks the dictionary and writes one Parameter table
// per entry, building each value table and name string before the table that refers to them. The
// Has checks test both presence and kind, while the Get accessors test only presence, so callers
// pair each Get with the matching Has.
#define QV_CLASS "RTC::Parameters"

#include "rtc/rtp/Parameters.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "worker/Logger.hpp"

namespace RTC
{
	namespace
	{
		// A Boolean, Integer32 or Double member; an absent `value` field reads
		// as the schema default.
		template <typename Table>
		std::optional<Parameters::Value> FromScalarTable(const Table* table)
		{
			if (!table)
			{
				return std::nullopt;
			}

			// The constructor overload is chosen by the type that value() returns, and that
			// overload sets the kind.
			return Parameters::Value(table->value());
		}

		// The value of one request entry, or nothing when the entry lacks the
		// table (or the string) that its union type announces. Such an entry
		// cannot come from a well-formed request; skipping it keeps the
		// dictionary consistent with the entries that carry no value at all.
		std::optional<Parameters::Value> ValueFromFbs(const FBS::RtpParameters::Parameter& entry)
		{
			using FbsValue = FBS::RtpParameters::Value;

			switch (entry.value_type())
			{
				case FbsValue::Boolean:
				{
					return FromScalarTable(entry.value_as_Boolean());
				}

				case FbsValue::Integer32:
				{
					return FromScalarTable(entry.value_as_Integer32());
				}

				case FbsValue::Double:
				{
					return FromScalarTable(entry.value_as_Double());
				}

				case FbsValue::String:
				{
					const auto* table = entry.value_as_String();

					// A String table without its string is skipped, whereas an array table without
					// its vector yields an empty array below.
					if (!table || !table->value())
					{
						return std::nullopt;
					}

					return Parameters::Value(table->value()->str());
				}

				case FbsValue::Integer32Array:
				{
					const auto* table = entry.value_as_Integer32Array();

					if (!table)
					{
						return std::nullopt;
					}

					std::vector<int32_t> values;

					// An absent vector gives an empty array, which is what FillBuffer writes back
					// for an empty array, so both read the same.
					if (table->value())
					{
						values.assign(table->value()->begin(), table->value()->end());
					}

					return Parameters::Value(std::move(values));
				}

				// NONE, or a member added to the schema after this worker was built.
				default:
				{
					return std::nullopt;
				}
			}
		}
	} // namespace

	void Parameters::Set(
		const flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>& data)
	{
		for (const auto* entry : data)
		{
			// An entry without a name has no key to store under.
			if (!entry->name())
			{
				continue;
			}

			auto value = ValueFromFbs(*entry);

			if (!value)
			{
				continue;
			}

			// try_emplace leaves an existing key untouched: a later duplicate in the same vector,
			// or the same name in a second Set call, does not replace the stored value.
			this->mapKeyValues.try_emplace(entry->name()->str(), std::move(*value));
		}
	}

	std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>
	Parameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

		// Every map entry produces exactly one table, so the final size is known.
		parameters.reserve(this->mapKeyValues.size());

		// flat_hash_map iteration order is unspecified, so the output order need not match the
		// order of the request.
		for (const auto& [key, value] : this->mapKeyValues)
		{
			flatbuffers::Offset<void> member;

			switch (value.type)
			{
				case Value::Type::BOOLEAN:
				{
					member = FBS::RtpParameters::CreateBoolean(builder, value.boolValue).Union();

					break;
				}

				case Value::Type::INTEGER:
				{
					member = FBS::RtpParameters::CreateInteger32(builder, value.intValue).Union();

					break;
				}

				case Value::Type::DOUBLE:
				{
					member = FBS::RtpParameters::CreateDouble(builder, value.doubleValue).Union();

					break;
				}

				case Value::Type::STRING:
				{
					// Through an offset rather than a C string, so that a NUL inside
					// the value survives.
					const auto text = builder.CreateString(value.stringValue);

					// Both offsets are created before the Parameter table below, because a nested
					// object must be finished before its parent table starts.
					member = FBS::RtpParameters::CreateString(builder, text).Union();

					break;
				}

				case Value::Type::ARRAY_OF_INTEGERS:
				{
					member = FBS::RtpParameters::CreateInteger32ArrayDirect(builder, &value.intArray).Union();

					break;
				}
			}

			const auto name = builder.CreateString(key);

			parameters.emplace_back(FBS::RtpParameters::CreateParameter(
				builder, name, static_cast<FBS::RtpParameters::Value>(value.type), member));
		}

		return parameters;
	}

	bool Parameters::HasPositiveInteger(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		// Only an INTEGER entry qualifies; a negative integer or a key of another kind gives
		// false.
		return it != this->mapKeyValues.end() && it->second.type == Value::Type::INTEGER &&
					 it->second.intValue >= 0;
	}

	bool Parameters::IncludesInteger(const std::string& key, int32_t value) const
	{
		const auto it = this->mapKeyValues.find(key);

		if (it == this->mapKeyValues.end())
		{
			return false;
		}

		// The entry's kind is not checked; entries of other kinds carry an empty intArray, so a
		// key holding INTEGER 5 gives false for 5.
		const auto& array = it->second.intArray;

		return std::find(array.begin(), array.end(), value) != array.end();
	}

	bool Parameters::GetBoolean(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		Assert(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.boolValue;
	}

	int32_t Parameters::GetInteger(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		Assert(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.intValue;
	}

	double Parameters::GetDouble(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		Assert(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.doubleValue;
	}

	const std::string& Parameters::GetString(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		Assert(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		// The reference points into the map and is valid only until the map next changes, for
		// example through Set.
		return it->second.stringValue;
	}

	const std::vector<int32_t>& Parameters::GetArrayOfIntegers(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		Assert(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.intArray;
	}

	bool Parameters::HasType(const std::string& key, Value::Type type) const
	{
		const auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == type;
	}
} // namespace RTC
