/*
 * Each case builds a FlatBuffers SctpStreamParameters table, parses it into
 * RTC::SctpStreamParameters and checks either the exact TypeError message or the parsed fields.
 * Accepted parses are dumped back to a table, checked for which optional fields get written, and
 * parsed again to compare equal to the first result. The error cases fix the order of the checks:
 * the stream id range comes first, then both limits at once, then ordered together with a limit.
 */
#include "rtc/rtp/SctpStreamParameters.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;

namespace
{
	using StreamTable = FBS::SctpParameters::SctpStreamParameters;
} // namespace

TEST(SctpStreamParameters, ValidatesInOrderAndDerivesOrdered)
{
	const struct
	{
		const char* name;
		SctpStream stream;
		// Empty when the table must be accepted; the fields below are compared only then, so
		// refused cases leave them at their defaults.
		std::string error;
		// When accepted:
		uint16_t streamId {};
		// With neither limit set and no ordered flag the parse gives true; a nonzero limit alone
		// gives false, as in the stream-3 case with 5 retransmits.
		bool ordered {};
		uint16_t maxPacketLifeTime {};
		uint16_t maxRetransmits {};
	} cases[] = {
		{ "empty table", {}, "", 0u, true, 0u, 0u },
		{ "highest stream", { .streamId = 65534u }, "", 65534u, true, 0u, 0u },
		{ "reserved stream", { .streamId = 65535u }, "streamId must not be greater than 65534" },
		{ "stream id first",
			{ .streamId = 65535u, .ordered = true, .maxPacketLifeTime = 100u, .maxRetransmits = 5u },
			"streamId must not be greater than 65534" },
		{ "both limits",
			{ .maxPacketLifeTime = 100u, .maxRetransmits = 5u },
			"cannot provide both maxPacketLifeTime and maxRetransmits" },
		{ "both limits before ordered",
			{ .ordered = true, .maxPacketLifeTime = 100u, .maxRetransmits = 5u },
			"cannot provide both maxPacketLifeTime and maxRetransmits" },
		{ "both limits, unordered",
			{ .ordered = false, .maxPacketLifeTime = 100u, .maxRetransmits = 5u },
			"cannot provide both maxPacketLifeTime and maxRetransmits" },
		{ "retransmits imply unordered",
			{ .streamId = 3u, .maxRetransmits = 5u },
			"",
			3u,
			false,
			0u,
			5u },
		{ "lifetime implies unordered", { .maxPacketLifeTime = 100u }, "", 0u, false, 100u, 0u },
		{ "retransmits, unordered", { .ordered = false, .maxRetransmits = 5u }, "", 0u, false, 0u, 5u },
		{ "retransmits, ordered",
			{ .ordered = true, .maxRetransmits = 5u },
			"cannot be ordered with maxPacketLifeTime or maxRetransmits" },
		{ "lifetime, ordered",
			{ .ordered = true, .maxPacketLifeTime = 1u },
			"cannot be ordered with maxPacketLifeTime or maxRetransmits" },
		// A given 0 is no limit.
		{ "zero limits", { .maxPacketLifeTime = 0u, .maxRetransmits = 0u }, "", 0u, true, 0u, 0u },
		{ "zero limits, unordered",
			{ .ordered = false, .maxPacketLifeTime = 0u, .maxRetransmits = 0u },
			"",
			0u,
			false,
			0u,
			0u },
		{ "zero limit beside a limit",
			{ .ordered = false, .maxPacketLifeTime = 0u, .maxRetransmits = 7u },
			"",
			0u,
			false,
			0u,
			7u },
		{ "zero limits, ordered",
			{ .ordered = true, .maxPacketLifeTime = 0u, .maxRetransmits = 0u },
			"",
			0u,
			true,
			0u,
			0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto table = Of<StreamTable>(c.stream);
		std::optional<RTC::SctpStreamParameters> parsed;

		// The emplace runs inside the checked call, so a throwing constructor leaves parsed empty
		// and the loop moves on.
		EXPECT_EQ(TypeErrorOf([&]() { parsed.emplace(table.Get()); }), c.error);

		if (!parsed)
		{
			continue;
		}

		EXPECT_EQ(parsed->streamId, c.streamId);
		EXPECT_EQ(parsed->ordered, c.ordered);
		EXPECT_EQ(parsed->maxPacketLifeTime, c.maxPacketLifeTime);
		EXPECT_EQ(parsed->maxRetransmits, c.maxRetransmits);

		const auto dump = Dump<StreamTable>(*parsed);
		const auto* written = dump.Get();

		EXPECT_EQ(written->ordered(), flatbuffers::Optional<bool>(c.ordered));
		// A zero limit is not written back, so the zero cases dump neither field.
		EXPECT_EQ(written->maxPacketLifeTime().has_value(), c.maxPacketLifeTime != 0u);
		EXPECT_EQ(written->maxRetransmits().has_value(), c.maxRetransmits != 0u);
		EXPECT_EQ(RTC::SctpStreamParameters(written), *parsed);
	}
}
