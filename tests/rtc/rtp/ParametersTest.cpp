/*
 * Checks the RTC::Parameters dictionary through real FlatBuffers tables: entries are written as
 * the parameters of a header extension, read with Set, and written back with FillBuffer for
 * comparison. The tests cover which entries Set keeps or skips, how missing value fields read,
 * which Has and Get calls answer for each value kind, how IncludesInteger treats arrays, round
 * trips of every kind including NaN, -0.0 and strings with a NUL byte, and the abort on a getter
 * for a missing key.
 */
#include "rtc/rtp/Parameters.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;

namespace
{
	using ExtensionTable = Table<FBS::RtpParameters::RtpHeaderExtensionParameters>;

	// A dictionary filled from the entries as a header extension of a request
	// carries them.
	RTC::Parameters FromEntries(const std::vector<Param>& entries)
	{
		// Header extension id 1 serves only as a carrier for the entries.
		const auto table = Of<FBS::RtpParameters::RtpHeaderExtensionParameters>(
			HeaderExtension { .id = 1u, .parameters = entries });
		RTC::Parameters parameters;

		parameters.Set(*table.Get()->parameters());

		return parameters;
	}

	// The dictionary's FillBuffer entries, as the `parameters` vector of a table.
	ExtensionTable Written(const RTC::Parameters& parameters)
	{
		return ExtensionTable(
			[&parameters](Builder& builder)
			{
				// FillBuffer returns one offset per entry; wrapping them as a header extension's
				// parameters lets tests read them back with the same accessors.
				const auto entries = builder.CreateVector(parameters.FillBuffer(builder));

				return FBS::RtpParameters::CreateRtpHeaderExtensionParameters(
					builder, FBS::RtpParameters::RtpHeaderExtensionUri::MID, 1u, false, entries);
			});
	}
} // namespace

TEST(ParametersDictionary, SetKeepsTheFirstEntryOfANameAndSkipsUnusableOnes)
{
	// Of two "apt" entries the first, 96, wins; "six" carries union type 6, "noTable" type 2 with
	// no member, "noString" a String table without its text, and one entry has no name, so only
	// "apt" and "kept" survive.
	const auto parameters = FromEntries({
		{ .name = "apt", .value = int32_t { 96 } },
		{ .name = "apt", .value = int32_t { 100 } },
		// No union member.
		{ .name = "none" },
		// A union member this worker does not know.
		{ .name = "six", .value = int32_t { 6 }, .unionType = 6u },
		// A kind without its member table.
		{ .name = "noTable", .unionType = 2u },
		// A String member without its string.
		{ .name = "noString", .unionType = 4u, .emptyMember = true },
		// No name.
		{ .value = int32_t { 1 } },
		{ .name = "kept", .value = true },
	});

	EXPECT_EQ(parameters.GetInteger("apt"), 96);
	EXPECT_TRUE(parameters.HasBoolean("kept"));

	// The empty key stands for the entry written without a name.
	for (const char* skipped : { "none", "six", "noTable", "noString", "" })
	{
		SCOPED_TRACE(skipped);
		EXPECT_FALSE(parameters.HasInteger(skipped));
		EXPECT_FALSE(parameters.HasString(skipped));
	}

	const auto written = Written(parameters);

	// Written back, only the two kept entries remain.
	EXPECT_EQ(written.Get()->parameters()->size(), 2u);
}

TEST(ParametersDictionary, AbsentValueFieldsReadAsZero)
{
	// Empty member tables for Boolean, Integer32, Double and Integer32Array are kept and read as
	// false, 0, 0.0 and an empty list, unlike the String case skipped above.
	const auto parameters = FromEntries({
		{ .name = "b", .unionType = 1u, .emptyMember = true },
		{ .name = "i", .unionType = 2u, .emptyMember = true },
		{ .name = "d", .unionType = 3u, .emptyMember = true },
		{ .name = "a", .unionType = 5u, .emptyMember = true },
	});

	ASSERT_TRUE(parameters.HasBoolean("b"));
	EXPECT_FALSE(parameters.GetBoolean("b"));
	ASSERT_TRUE(parameters.HasInteger("i"));
	EXPECT_EQ(parameters.GetInteger("i"), 0);
	ASSERT_TRUE(parameters.HasDouble("d"));
	EXPECT_EQ(parameters.GetDouble("d"), 0.0);
	ASSERT_TRUE(parameters.HasArrayOfIntegers("a"));
	EXPECT_TRUE(parameters.GetArrayOfIntegers("a").empty());
}

TEST(ParametersDictionary, PresenceTestsFollowTheKind)
{
	const auto parameters = FromEntries({
		{ .name = "bool", .value = true },
		{ .name = "zero", .value = int32_t { 0 } },
		{ .name = "negative", .value = int32_t { -1 } },
		{ .name = "double", .value = 96.0 },
		{ .name = "string", .value = std::string("96") },
		{ .name = "array", .value = std::vector<int32_t> { 96 } },
	});

	// Zero counts as a positive integer here, while -1 does not.
	const struct
	{
		const char* key;
		bool boolean, integer, positive, dbl, string, array;
	} cases[] = {
		{ "bool", true, false, false, false, false, false },
		{ "zero", false, true, true, false, false, false },
		{ "negative", false, true, false, false, false, false },
		{ "double", false, false, false, true, false, false },
		{ "string", false, false, false, false, true, false },
		{ "array", false, false, false, false, false, true },
		// Keys are case-sensitive.
		{ "Bool", false, false, false, false, false, false },
		{ "missing", false, false, false, false, false, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.key);
		EXPECT_EQ(parameters.HasBoolean(c.key), c.boolean);
		EXPECT_EQ(parameters.HasInteger(c.key), c.integer);
		EXPECT_EQ(parameters.HasPositiveInteger(c.key), c.positive);
		EXPECT_EQ(parameters.HasDouble(c.key), c.dbl);
		EXPECT_EQ(parameters.HasString(c.key), c.string);
		EXPECT_EQ(parameters.HasArrayOfIntegers(c.key), c.array);
	}
}

TEST(ParametersDictionary, GettersOfTheWrongKindGiveZero)
{
	const auto parameters = FromEntries({
		{ .name = "bool", .value = true },
		{ .name = "one", .value = int32_t { 1 } },
	});

	// A getter of the wrong kind on an existing key returns a zero value rather than aborting.
	EXPECT_EQ(parameters.GetInteger("bool"), 0);
	EXPECT_EQ(parameters.GetDouble("bool"), 0.0);
	EXPECT_EQ(parameters.GetString("bool"), "");
	EXPECT_TRUE(parameters.GetArrayOfIntegers("bool").empty());
	EXPECT_FALSE(parameters.GetBoolean("one"));
}

TEST(ParametersDictionary, IncludesIntegerLooksOnlyAtArrays)
{
	const auto parameters = FromEntries({
		{ .name = "array", .value = std::vector<int32_t> { 1, 2, 3 } },
		{ .name = "empty", .value = std::vector<int32_t> {} },
		{ .name = "two", .value = int32_t { 2 } },
	});

	const struct
	{
		const char* key;
		int32_t value;
		bool included;
	} cases[] = {
		{ "array", 2, true },  { "array", 3, true }, { "array", 4, false },
		{ "empty", 2, false }, { "two", 2, false },  { "missing", 2, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
		// Only array entries are searched; a plain integer equal to the value does not match.
		EXPECT_EQ(parameters.IncludesInteger(c.key, c.value), c.included);
	}
}

TEST(ParametersDictionary, FillBufferWritesEveryKindBack)
{
	// A 3-byte string with a NUL in the middle must come back whole, not cut at the NUL.
	const std::string withNul("a\0b", 3);
	const auto parameters = FromEntries({
		{ .name = "b", .value = true },
		{ .name = "i", .value = int32_t { -7 } },
		{ .name = "d", .value = 0.5 },
		{ .name = "s", .value = withNul },
		{ .name = "a", .value = std::vector<int32_t> { 1, -2, 3 } },
		{ .name = "e", .value = std::vector<int32_t> {} },
		{ .name = "nan", .value = std::numeric_limits<double>::quiet_NaN() },
		// The dump leaves a zero out, so this one reads back as 0.0.
		{ .name = "negativeZero", .value = -0.0 },
	});

	const auto written = Written(parameters);
	const auto* entries = written.Get()->parameters();

	ASSERT_EQ(entries->size(), 8u);

	for (const auto* entry : *entries)
	{
		const auto name = entry->name()->str();

		SCOPED_TRACE(name);

		// Names not matched here ("d", "nan", "negativeZero") are expected as Double.
		const auto expectedType = name == "b"   ? FBS::RtpParameters::Value::Boolean
															: name == "i" ? FBS::RtpParameters::Value::Integer32
															: name == "s" ? FBS::RtpParameters::Value::String
															: name == "a" || name == "e"
																? FBS::RtpParameters::Value::Integer32Array
																: FBS::RtpParameters::Value::Double;

		EXPECT_EQ(entry->value_type(), expectedType);

		// An empty list is written as an empty vector, not left out.
		if (name == "e")
		{
			ASSERT_NE(entry->value_as_Integer32Array()->value(), nullptr);
			EXPECT_EQ(entry->value_as_Integer32Array()->value()->size(), 0u);
		}
	}

	RTC::Parameters readBack;

	readBack.Set(*entries);

	// Reading the written entries back must give a dictionary equal to the source.
	EXPECT_EQ(readBack, parameters);
	EXPECT_EQ(readBack.GetString("s"), withNul);
	EXPECT_TRUE(std::isnan(readBack.GetDouble("nan")));
	EXPECT_EQ(readBack.GetDouble("negativeZero"), 0.0);
}

TEST(ParametersDictionary, EmptyDictionaryWritesNothing)
{
	RTC::Parameters parameters;
	Builder builder;

	// An empty dictionary yields no entries, and reading an empty vector equals a default
	// dictionary.
	EXPECT_TRUE(parameters.FillBuffer(builder).empty());
	EXPECT_EQ(FromEntries({}), parameters);
}

TEST(ParametersDictionary, GetterOfAMissingKeyAborts)
{
	const auto parameters = FromEntries({ { .name = "apt", .value = int32_t { 96 } } });

	// The message is matched as a regular expression, hence the escaped parentheses, backticks and
	// brackets.
	EXPECT_DEATH(
		parameters.GetString("nope"),
		"\\(ABORT\\) RTC::Parameters::GetString\\(\\) \\| failed assertion "
		"`it != this->mapKeyValues.end\\(\\)`: key does not exist \\[key:nope\\]");
	// Keys are case-sensitive, so "Apt" is missing although "apt" exists.
	EXPECT_DEATH(
		parameters.GetInteger("Apt"),
		"RTC::Parameters::GetInteger\\(\\) .* key does not exist \\[key:Apt\\]");
}
