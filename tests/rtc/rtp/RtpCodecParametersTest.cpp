/*
 * Checks building codec parameters from a FlatBuffers codec table and writing them back. A table
 * description is built into a buffer and parsed into RtpCodecParameters, which normalises the MIME
 * type, reads channels, parameters and RTCP feedback, and requires RTX codecs to carry an apt.
 * Dump serialises the object again, and parsing that dump must give an equal object.
 */
#include "rtc/rtp/RtpCodecParameters.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;

namespace
{
	using CodecTable = FBS::RtpParameters::RtpCodecParameters;

	// Builds the FlatBuffers table from the description and parses it; any type error thrown is
	// left for the caller to catch.
	RTC::RtpCodecParameters Parse(const Codec& codec)
	{
		return RTC::RtpCodecParameters(Of<CodecTable>(codec).Get());
	}
} // namespace

TEST(RtpCodecParameters, ReadsTheRequestAndNormalisesTheMimeType)
{
	const auto codec = Parse({
		.mimeType = "VIDEO/Vp8",
		.payloadType = 96u,
		.clockRate = 90000u,
		.parameters =
			std::vector<Param> { { .name = "x-google-start-bitrate", .value = int32_t { 900 } } },
		.rtcpFeedback = std::vector<Feedback> { { .type = "nack" },
																						{ .type = "nack", .parameter = "pli" },
																						{ .type = "ccm", .parameter = "fir" } },
	});

	EXPECT_EQ(codec.mimeType.subtype, RTC::RtpCodecMimeType::Subtype::VP8);
	EXPECT_EQ(codec.payloadType, 96u);
	EXPECT_EQ(codec.clockRate, 90000u);
	// No channels were given, so the parsed value is 1.
	EXPECT_EQ(codec.channels, 1u);
	EXPECT_EQ(codec.parameters.GetInteger("x-google-start-bitrate"), 900);

	const std::vector<std::pair<std::string, std::string>> expectedFeedback = { { "nack", "" },
																																							{ "nack", "pli" },
																																							{ "ccm", "fir" } };

	ASSERT_EQ(codec.rtcpFeedback.size(), expectedFeedback.size());

	for (size_t i = 0; i < expectedFeedback.size(); ++i)
	{
		EXPECT_EQ(codec.rtcpFeedback[i].type, expectedFeedback[i].first);
		EXPECT_EQ(codec.rtcpFeedback[i].parameter, expectedFeedback[i].second);
	}

	const auto dump = Dump<CodecTable>(codec);

	EXPECT_EQ(dump.Get()->mimeType()->str(), "video/VP8");
	// A feedback entry without parameter is written without it.
	EXPECT_EQ(dump.Get()->rtcpFeedback()->Get(0)->parameter(), nullptr);
	EXPECT_EQ(dump.Get()->rtcpFeedback()->Get(1)->parameter()->str(), "pli");
	// Parsing the dump gives back an equal object, so the fields survive the trip out and back in.
	EXPECT_EQ(RTC::RtpCodecParameters(dump.Get()), codec);
}

TEST(RtpCodecParameters, WritesChannelsOnlyAboveOne)
{
	const struct
	{
		// given is what the table carries, read is what the parsed object holds, and written is
		// what the dump carries, or absent when the dump omits it.
		std::optional<uint8_t> given;
		uint8_t read;
		std::optional<uint8_t> written;
	} cases[] = {
		{ std::nullopt, 1u, std::nullopt },
		{ 0u, 0u, std::nullopt },
		{ 1u, 1u, std::nullopt },
		{ 2u, 2u, 2u },
		{ 255u, 255u, 255u },
	};

	// Only an absent value is read as 1; 0 is read as given. Neither 0 nor 1 is written, and
	// values from 2 up are.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.given ? std::to_string(*c.given) : "absent");

		const auto codec =
			Parse({ .mimeType = "audio/opus", .payloadType = 111u, .channels = c.given });

		EXPECT_EQ(codec.channels, c.read);

		const auto dump = Dump<CodecTable>(codec);
		const auto channels = dump.Get()->channels();

		EXPECT_EQ(channels.has_value(), c.written.has_value());

		if (c.written)
		{
			EXPECT_EQ(*channels, *c.written);
		}
	}
}

TEST(RtpCodecParameters, EmptyListsAreWrittenAsEmptyVectors)
{
	// No parameters or feedback are given, yet the dump holds empty vectors rather than absent
	// fields.
	const auto dump = Dump<CodecTable>(Parse({ .mimeType = "audio/PCMU" }));

	ASSERT_NE(dump.Get()->parameters(), nullptr);
	EXPECT_EQ(dump.Get()->parameters()->size(), 0u);
	ASSERT_NE(dump.Get()->rtcpFeedback(), nullptr);
	EXPECT_EQ(dump.Get()->rtcpFeedback()->size(), 0u);
}

TEST(RtpCodecParameters, OnlyRtxNeedsAnApt)
{
	// Builds a parameter list holding only an apt entry with the given value.
	const auto apt = [](ParamValue value)
	{ return std::vector<Param> { { .name = "apt", .value = std::move(value) } }; };

	const struct
	{
		const char* name;
		Codec codec;
		// An empty error means the codec parses.
		std::string error;
	} cases[] = {
		{ "rtx apt 0", { .mimeType = "video/rtx", .parameters = apt(int32_t { 0 }) }, "" },
		{ "rtx apt 96", { .mimeType = "video/rtx", .parameters = apt(int32_t { 96 }) }, "" },
		{ "rtx apt -1",
			{ .mimeType = "video/rtx", .parameters = apt(int32_t { -1 }) },
			"missing apt parameter in RTX codec" },
		{ "rtx apt string",
			{ .mimeType = "video/rtx", .parameters = apt(std::string("96")) },
			"missing apt parameter in RTX codec" },
		{ "rtx apt double",
			{ .mimeType = "video/rtx", .parameters = apt(96.0) },
			"missing apt parameter in RTX codec" },
		{ "rtx APT",
			{ .mimeType = "video/rtx",
				.parameters = std::vector<Param> { { .name = "APT", .value = int32_t { 96 } } } },
			"missing apt parameter in RTX codec" },
		{ "rtx without parameters", { .mimeType = "video/rtx" }, "missing apt parameter in RTX codec" },
		{ "red without apt", { .mimeType = "audio/red" }, "" },
		{ "ulpfec without apt", { .mimeType = "video/ulpfec" }, "" },
		// The MIME type is checked first.
		{ "bad MIME", { .mimeType = "video/rtx2" }, "unknown codec MIME subtype 'rtx2'" },
		{ "no MIME", { .payloadType = 96u }, "missing mimeType" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// An RTX codec passes only with a lowercase apt holding a non-negative integer, 0
		// included. A string, a double, a negative value or another letter case counts as missing,
		// and the other subtypes need no apt.
		EXPECT_EQ(TypeErrorOf([&]() { Parse(c.codec); }), c.error);
	}
}

TEST(RtpCodecParameters, FeedbackWithoutTypeIsRefused)
{
	const Codec codec {
		.mimeType = "video/VP8",
		.rtcpFeedback = std::vector<Feedback> { { .type = "nack" }, { .parameter = "pli" } },
	};

	// The second entry has a parameter but no type, which is refused.
	EXPECT_EQ(TypeErrorOf([&]() { Parse(codec); }), "missing type in rtcpFeedback");
}
