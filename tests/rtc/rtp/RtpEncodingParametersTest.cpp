/*
 * Checks how an encoding table becomes RtpEncodingParameters and how it is written back. The
 * scalabilityMode text yields spatial and temporal layer counts and a ksvc flag. A text that fails
 * the pattern is replaced by "S1T1", and that replacement, not the input, is both stored and
 * dumped. Other tests compare the parser with std::regex over every short text built from chosen
 * pieces, feed a very long tail, and check which fields Dump leaves out.
 */
#include "rtc/rtp/RtpEncodingParameters.hpp"

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;

namespace
{
	using EncodingTable = FBS::RtpParameters::RtpEncodingParameters;

	// The table built by Of is a temporary that lives until the end of the return statement, which
	// covers the constructor call.
	RTC::RtpEncodingParameters Parse(const Encoding& encoding)
	{
		return RTC::RtpEncodingParameters(Of<EncodingTable>(encoding).Get());
	}

	RTC::RtpEncodingParameters WithMode(const std::string& mode)
	{
		return Parse({ .scalabilityMode = mode });
	}
} // namespace

TEST(RtpEncodingParameters, ScalabilityModeGivesTheLayers)
{
	// Each row gives the mode (nullopt leaves the field out), the expected layers and ksvc, and
	// the text kept afterwards. "L1T05" fails because the temporal digits must start with 1-9.
	// "L100T3" fails because a T must follow "10" but "0" does. "L1T3x_KEY" matches with ksvc
	// false, since "_KEY" must follow the digits directly.
	const struct
	{
		std::optional<std::string> mode;
		uint8_t spatial;
		uint8_t temporal;
		bool ksvc;
		std::string stored;
	} cases[] = {
		{ std::nullopt, 1u, 1u, false, "S1T1" },
		{ "L1T3", 1u, 3u, false, "L1T3" },
		{ "S3T3_KEY", 3u, 3u, true, "S3T3_KEY" },
		{ "L3T3_KEY_SHIFT", 3u, 3u, true, "L3T3_KEY_SHIFT" },
		{ "S2T1h", 2u, 1u, false, "S2T1h" },
		// Two digits at most; the rest falls to the ignored tail.
		{ "L1T100", 1u, 10u, false, "L1T100" },
		{ "L12T34", 12u, 34u, false, "L12T34" },
		{ "L99T99_KEY", 99u, 99u, true, "L99T99_KEY" },
		{ "L1T10_KEY", 1u, 10u, true, "L1T10_KEY" },
		{ "L1T3_KE", 1u, 3u, false, "L1T3_KE" },
		{ "L1T3x_KEY", 1u, 3u, false, "L1T3x_KEY" },
		// Silent non-matches keep a single layer.
		{ "T3", 1u, 1u, false, "S1T1" },
		{ "S0T1", 1u, 1u, false, "S1T1" },
		{ "L1T0", 1u, 1u, false, "S1T1" },
		{ "L1T05", 1u, 1u, false, "S1T1" },
		{ "l1t1", 1u, 1u, false, "S1T1" },
		{ "L100T3", 1u, 1u, false, "S1T1" },
		{ " L1T3", 1u, 1u, false, "S1T1" },
		{ "", 1u, 1u, false, "S1T1" },
		// "." takes no line break.
		{ "L1T3\n", 1u, 1u, false, "S1T1" },
		{ "L2T2_KEY\rx", 1u, 1u, false, "S1T1" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mode ? ::testing::PrintToString(*c.mode) : "absent");

		const auto encoding = Parse({ .scalabilityMode = c.mode });

		EXPECT_EQ(encoding.spatialLayers, c.spatial);
		EXPECT_EQ(encoding.temporalLayers, c.temporal);
		EXPECT_EQ(encoding.ksvc, c.ksvc);
		EXPECT_EQ(encoding.scalabilityMode, c.stored);
		// The dump writes the kept text, so a rejected mode comes back as "S1T1".
		EXPECT_EQ(Dump<EncodingTable>(encoding).Get()->scalabilityMode()->str(), c.stored);
	}
}

// Every text of up to five pieces from a set chosen to hit each part of the
// pattern must give what the standard ECMAScript matcher gives.
TEST(RtpEncodingParameters, ScalabilityModeMatchesLikeTheEcmaScriptPattern)
{
	// std::regex uses the ECMAScript grammar by default, and regex_match needs the whole text to
	// match, so ".*" must take the tail. "." refuses line terminators, so a "\n" after the digits
	// makes the text fail.
	static const std::regex pattern("^[LS]([1-9]\\d{0,1})T([1-9]\\d{0,1})(_KEY)?.*");
	static const std::vector<std::string> pieces = {
		"L", "S", "T", "0", "1", "9", "_KEY", "\n", "x"
	};

	// Starting from one empty text, each round appends every piece to every text of the round
	// before, so round n holds 9^n texts. The empty text itself is not checked here.
	std::vector<std::string> texts = { "" };
	size_t checked { 0u };

	for (int length = 1; length <= 5; ++length)
	{
		std::vector<std::string> longer;

		for (const auto& text : texts)
		{
			for (const auto& piece : pieces)
			{
				longer.push_back(text + piece);
			}
		}

		for (const auto& text : longer)
		{
			std::smatch match;
			const auto encoding = WithMode(text);

			++checked;

			if (!std::regex_match(text, match, pattern))
			{
				// ASSERT stops at the first mismatch instead of repeating failures across tens of
				// thousands of texts.
				ASSERT_EQ(encoding.scalabilityMode, "S1T1") << ::testing::PrintToString(text);

				continue;
			}

			ASSERT_EQ(encoding.scalabilityMode, text);
			ASSERT_EQ(encoding.spatialLayers, std::stoi(match[1].str())) << text;
			ASSERT_EQ(encoding.temporalLayers, std::stoi(match[2].str())) << text;
			// Worked: "L19T9" gives 19 and 9 with group 3 unmatched; "S1T1_KEY" gives 1, 1 and
			// ksvc true.
			ASSERT_EQ(encoding.ksvc, match[3].matched) << text;
		}

		texts = std::move(longer);
	}

	// 9 + 81 + 729 + 6561 + 59049 = 66429, one per text of each round.
	EXPECT_EQ(checked, 9u + 81u + 729u + 6561u + 59049u);
}

// The standard matcher recurses once per character of the tail and overflows
// the stack long before this.
TEST(RtpEncodingParameters, LongScalabilityModeDoesNotExhaustTheStack)
{
	// 4194304 'x' characters follow the mode, and the prefix must still be read.
	const auto encoding = WithMode("L2T3_KEY" + std::string(4u * 1024u * 1024u, 'x'));

	EXPECT_EQ(encoding.spatialLayers, 2u);
	EXPECT_EQ(encoding.temporalLayers, 3u);
	EXPECT_TRUE(encoding.ksvc);
}

TEST(RtpEncodingParameters, DumpWritesWhatIsSetButNeverMaxBitrate)
{
	// Absent fields read as 0 or empty. "rtx without ssrc" gives an rtx table holding SSRC 0.
	// "zero ssrc and payload type" shows that SSRC 0 and an empty rid are dropped from the dump,
	// while payload type 0 is still written.
	const struct
	{
		const char* name;
		Encoding encoding;
	} cases[] = {
		{ "nothing", {} },
		{ "everything",
			{ .ssrc = 1111u,
				.rid = "r0",
				.codecPayloadType = 96u,
				.rtxSsrc = 2222u,
				.dtx = true,
				.scalabilityMode = "L1T3",
				.maxBitrate = 500000u } },
		{ "rtx without ssrc", { .rtxSsrc = 0u } },
		{ "zero ssrc and payload type", { .ssrc = 0u, .rid = "", .codecPayloadType = 0u } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto encoding = Parse(c.encoding);

		EXPECT_EQ(encoding.ssrc, c.encoding.ssrc.value_or(0u));
		EXPECT_EQ(encoding.rid, c.encoding.rid.value_or(""));
		EXPECT_EQ(encoding.hasCodecPayloadType, c.encoding.codecPayloadType.has_value());
		EXPECT_EQ(encoding.codecPayloadType, c.encoding.codecPayloadType.value_or(0u));
		EXPECT_EQ(encoding.hasRtx, c.encoding.rtxSsrc.has_value());
		EXPECT_EQ(encoding.rtx.ssrc, c.encoding.rtxSsrc.value_or(0u));
		EXPECT_EQ(encoding.dtx, c.encoding.dtx);
		EXPECT_EQ(encoding.maxBitrate, c.encoding.maxBitrate.value_or(0u));

		const auto dump = Dump<EncodingTable>(encoding);
		const auto* written = dump.Get();

		EXPECT_EQ(written->ssrc().has_value(), c.encoding.ssrc.value_or(0u) != 0u);
		EXPECT_EQ(written->rid() != nullptr, !c.encoding.rid.value_or("").empty());
		EXPECT_EQ(written->codecPayloadType().has_value(), c.encoding.codecPayloadType.has_value());
		EXPECT_EQ(written->rtx() != nullptr, c.encoding.rtxSsrc.has_value());
		EXPECT_FALSE(written->maxBitrate().has_value());

		// The read-back may differ from the parsed value only in maxBitrate, which the dump never
		// carries.
		auto expected = encoding;

		expected.maxBitrate = 0u;

		EXPECT_EQ(RTC::RtpEncodingParameters(written), expected);
	}
}
