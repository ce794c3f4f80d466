/*
 * Checks how an RtpParameters table is validated and read, and what the resulting object answers.
 * Helpers build plain descriptions; Of turns them into tables and Parse into parameters, and
 * ErrorOf returns the TypeError text, empty on success. The tests pin the order in which rules are
 * checked, the codecs an RTX "apt" may name, and the payload type given to encodings without one.
 * They also cover the stream type, RTX look-up, the abort on an unknown payload type, what a dump
 * keeps or changes, and RtcpParameters defaults.
 */
#include "rtc/rtp/RtpParameters.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;
using Type = RTC::RtpParameters::Type;

namespace
{
	using RtpTable = FBS::RtpParameters::RtpParameters;

	Codec Media(const char* mimeType, uint8_t payloadType)
	{
		// Every codec built here uses a 90000 clock rate, audio included, and carries no
		// parameters, so a "video/rtx" built this way has no apt.
		return { .mimeType = mimeType, .payloadType = payloadType, .clockRate = 90000u };
	}

	// A codec carrying an integer "apt".
	Codec WithApt(const char* mimeType, uint8_t payloadType, int32_t apt)
	{
		// apt is an int32_t, so a value past a byte, such as 300, can be written.
		return { .mimeType = mimeType,
						 .payloadType = payloadType,
						 .clockRate = 90000u,
						 .parameters = std::vector<Param> { { .name = "apt", .value = apt } } };
	}

	Codec Rtx(uint8_t payloadType, int32_t apt)
	{
		return WithApt("video/rtx", payloadType, apt);
	}

	Encoding OnPayloadType(uint8_t payloadType)
	{
		return { .codecPayloadType = payloadType };
	}

	Encoding WithMode(const char* mode)
	{
		return { .scalabilityMode = mode };
	}

	// mid, header extensions, rtcp and tag keep the Rtp defaults. The missing-table cases below
	// set them to nullopt to drop them.
	Rtp With(std::vector<Codec> codecs, std::vector<Encoding> encodings)
	{
		return { .codecs = std::move(codecs), .encodings = std::move(encodings) };
	}

	RTC::RtpParameters Parse(const Rtp& rtp)
	{
		return RTC::RtpParameters(Of<RtpTable>(rtp).Get());
	}

	std::string ErrorOf(const Rtp& rtp)
	{
		return TypeErrorOf([&rtp]() { Parse(rtp); });
	}
} // namespace

TEST(RtpParameters, ReportsTheFirstBrokenRuleInOrder)
{
	const auto vp8 = Media("video/VP8", 96u);

	// Each row breaks two or more rules, so only the first one checked is reported. In "header
	// extension id 0 before codec validation", VP8 is listed twice on 96, yet "invalid id 0" comes
	// out, because header extensions are read during construction, before codecs are validated. In
	// "apt above 255", 300 cut to a byte would be 44, where a VP8 codec sits, so the error shows
	// that the full number is compared.
	const struct
	{
		const char* name;
		// With two encodings, L2T1 in the first fails the simulcast rule before its unknown
		// payload type 98 is looked at. Alone, as in the row after, L3T3 is allowed and 98 is
		// reported.
		Rtp rtp;
		// The MIME subtype appears lowercased in the text, as "h265" from "video/H265".
		std::string error;
	} cases[] = {
		// Construction: codecs, encodings, header extensions, RTCP.
		{ "codec MIME before empty encodings", With({ vp8, Media("video/H265", 97u) }, {}),
			"unknown codec MIME subtype 'h265'" },
		{ "RTX without apt before empty encodings", With({ vp8, Media("video/rtx", 97u) }, {}),
			"missing apt parameter in RTX codec" },
		{ "empty codecs before empty encodings", With({}, {}), "empty codecs" },
		{ "empty encodings before header extension id 0",
			{ .codecs = std::vector<Codec> { vp8 },
				.headerExtensions = std::vector<HeaderExtension> { { .uri = 1u } } },
			"empty encodings" },
		{ "header extension id 0 before codec validation",
			{ .codecs = std::vector<Codec> { vp8, vp8 },
				.headerExtensions = std::vector<HeaderExtension> { { .uri = 1u, .id = 1u }, { .uri = 2u } },
				.encodings = std::vector<Encoding> { {} } },
			"invalid id 0" },
		// Codec validation, codec by codec.
		{ "duplicated payload type", With({ vp8, Media("video/H264", 96u) }, { {} }),
			"duplicated payloadType" },
		{ "duplicated payload type of an RTX codec", With({ vp8, Rtx(96u, 96u) }, { {} }),
			"duplicated payloadType" },
		{ "duplicate of two 3xx codecs before no media codecs",
			With({ Media("audio/CN", 13u), Media("audio/CN", 13u) }, { {} }), "duplicated payloadType" },
		{ "apt to no codec", With({ vp8, Rtx(97u, 98u) }, { {} }),
			"apt in RTX codec points to a non existing codec" },
		// An "apt" is compared as a number, never truncated to a byte.
		{ "apt above 255", With({ Media("video/VP8", 44u), Rtx(97u, 300) }, { {} }),
			"apt in RTX codec points to a non existing codec" },
		{ "apt to itself", With({ vp8, Rtx(97u, 97u) }, { {} }),
			"apt in RTX codec points to a RTX codec" },
		{ "apt to another RTX", With({ vp8, Rtx(97u, 96u), Rtx(99u, 97u) }, { {} }),
			"apt in RTX codec points to a RTX codec" },
		{ "apt to FLEXFEC", With({ vp8, Media("video/flexfec", 100u), Rtx(97u, 100u) }, { {} }),
			"apt in RTX codec points to a FLEXFEC codec" },
		{ "apt to ULPFEC", With({ vp8, Media("video/ulpfec", 100u), Rtx(97u, 100u) }, { {} }),
			"apt in RTX codec points to a ULPFEC codec" },
		{ "codec validation before no media codecs", With({ Rtx(97u, 98u) }, { {} }),
			"apt in RTX codec points to a non existing codec" },
		// Encoding validation.
		{ "no media codecs",
			With({ Media("audio/CN", 13u), Media("audio/telephone-event", 101u) }, { {} }),
			"no media codecs found" },
		{ "no media codecs before encoding rules",
			With({ Media("audio/CN", 13u) }, { WithMode("L3T3"), OnPayloadType(50u) }),
			"no media codecs found" },
		{ "unknown payload type", With({ vp8 }, { OnPayloadType(98u) }), "unknown codecPayloadType" },
		{ "payload type of RTX", With({ vp8, Rtx(97u, 96u) }, { OnPayloadType(97u) }),
			"invalid codecPayloadType" },
		{ "payload type of CN", With({ vp8, Media("audio/CN", 13u) }, { OnPayloadType(13u) }),
			"invalid codecPayloadType" },
		{ "payload type of red", With({ vp8, Media("video/red", 63u) }, { {}, OnPayloadType(63u) }),
			"invalid codecPayloadType" },
		{ "spatial layers with simulcast", With({ vp8 }, { WithMode("L1T3"), WithMode("L3T3") }),
			"cannot use both simulcast and encodings with multiple SVC spatial layers" },
		// Per encoding: the first encoding's rules before the second's.
		{ "first encoding's payload type before the second's layers",
			With({ vp8 }, { OnPayloadType(98u), WithMode("L3T3") }), "unknown codecPayloadType" },
		{ "an encoding's layers before its payload type",
			With({ vp8 }, { { .codecPayloadType = 98u, .scalabilityMode = "L2T1" }, {} }),
			"cannot use both simulcast and encodings with multiple SVC spatial layers" },
		{ "single encoding may have spatial layers",
			With({ vp8 }, { { .codecPayloadType = 98u, .scalabilityMode = "L3T3" } }),
			"unknown codecPayloadType" },
		// Required tables a broken sender left out.
		{ "missing codecs", { .codecs = std::nullopt }, "missing codecs" },
		{ "missing encodings",
			{ .codecs = std::vector<Codec> { vp8 }, .encodings = std::nullopt },
			"missing encodings" },
		{ "missing header extensions",
			{ .codecs = std::vector<Codec> { vp8 },
				.headerExtensions = std::nullopt,
				.encodings = std::vector<Encoding> { {} } },
			"missing headerExtensions" },
		{ "missing rtcp",
			{ .codecs = std::vector<Codec> { vp8 },
				.encodings = std::vector<Encoding> { {} },
				.rtcp = std::nullopt },
			"missing rtcp" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Only the text of the one TypeError thrown by the constructor is seen, so each row checks
		// the first failing rule.
		EXPECT_EQ(ErrorOf(c.rtp), c.error);
	}
}

TEST(RtpParameters, RtxMayNameAnyCodecButRtxAndFec)
{
	// Each list must parse with one empty encoding. The RTX target may come after it, and red,
	// x-ulpfecuc and CN are valid targets, unlike the RTX, FLEXFEC and ULPFEC targets refused
	// above. "payload type 0" shows that an apt of 0 names a real codec.
	const struct
	{
		const char* name;
		std::vector<Codec> codecs;
	} cases[] = {
		{ "target after the RTX codec", { Rtx(97u, 96u), Media("video/VP8", 96u) } },
		{ "red", { Media("video/VP8", 96u), Media("video/red", 63u), Rtx(97u, 63u) } },
		{ "x-ulpfecuc", { Media("video/VP8", 96u), Media("video/x-ulpfecuc", 100u), Rtx(97u, 100u) } },
		{ "CN", { Media("audio/opus", 111u), Media("audio/CN", 13u), Rtx(97u, 13u) } },
		{ "payload type 0", { Media("audio/PCMU", 0u), Rtx(97u, 0) } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(ErrorOf(With(c.codecs, { {} })), "");
	}
}

TEST(RtpParameters, EncodingsWithoutPayloadTypeGetTheFirstMediaCodec)
{
	// An encoding without a payload type gets the first media codec. In "after RTX, CN and red",
	// the list starts with RTX 97, CN 13 and red 63, so H264 100 is picked for all three, ahead of
	// VP8 96. In "given ones are kept", the middle encoding gets 96, the first codec, while the
	// given 100 and 96 stay.
	const struct
	{
		const char* name;
		std::vector<Codec> codecs;
		std::vector<Encoding> encodings;
		std::vector<uint8_t> expected;
	} cases[] = {
		{ "one encoding", { Media("video/VP8", 96u), Rtx(97u, 96u) }, { {} }, { 96u } },
		{ "after RTX, CN and red",
			{ Rtx(97u, 100u), Media("audio/CN", 13u), Media("video/red", 63u), Media("video/H264", 100u),
				Media("video/VP8", 96u) },
			{ {}, {}, {} },
			{ 100u, 100u, 100u } },
		{ "given ones are kept",
			{ Media("video/VP8", 96u), Media("video/H264", 100u) },
			{ OnPayloadType(100u), {}, OnPayloadType(96u) },
			{ 100u, 96u, 96u } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto rtpParameters = Parse(With(c.codecs, c.encodings));

		ASSERT_EQ(rtpParameters.encodings.size(), c.expected.size());

		for (size_t i = 0; i < c.expected.size(); ++i)
		{
			// After parsing, every encoding has a payload type, and GetCodecForEncoding finds the
			// codec with that number.
			EXPECT_TRUE(rtpParameters.encodings[i].hasCodecPayloadType);
			EXPECT_EQ(rtpParameters.encodings[i].codecPayloadType, c.expected[i]);
			EXPECT_EQ(
				rtpParameters.GetCodecForEncoding(rtpParameters.encodings[i]).payloadType, c.expected[i]);
		}
	}
}

TEST(RtpParameters, GetTypeByLayersAndCodec)
{
	// One encoding with one layer is SIMPLE. VP9 or AV1 video with more than one layer is SVC.
	// Other video codecs with layers are SIMULCAST, and so is any row with two or three encodings.
	// Audio with layers has no type. The media type and the encoding's own codec decide, as the
	// "audio/VP8" and "VP9 encoding after VP8" rows show.
	const struct
	{
		const char* name;
		std::vector<Codec> codecs;
		std::vector<Encoding> encodings;
		std::optional<Type> type;
	} cases[] = {
		{ "opus", { Media("audio/opus", 111u) }, { {} }, Type::SIMPLE },
		{ "VP9 S1T1", { Media("video/VP9", 98u) }, { WithMode("S1T1") }, Type::SIMPLE },
		{ "VP9 L3T3", { Media("video/VP9", 98u) }, { WithMode("L3T3") }, Type::SVC },
		{ "AV1 L3T3", { Media("video/AV1", 45u) }, { WithMode("L3T3") }, Type::SVC },
		{ "VP9 L1T3", { Media("video/VP9", 98u) }, { WithMode("L1T3") }, Type::SVC },
		{ "VP8 L3T3", { Media("video/VP8", 96u) }, { WithMode("L3T3") }, Type::SIMULCAST },
		{ "H264 L3T3", { Media("video/H264", 100u) }, { WithMode("L3T3") }, Type::SIMULCAST },
		{ "VP8 L1T3", { Media("video/VP8", 96u) }, { WithMode("L1T3") }, Type::SIMULCAST },
		{ "VP8 L2T1", { Media("video/VP8", 96u) }, { WithMode("L2T1") }, Type::SIMULCAST },
		{ "opus L1T3", { Media("audio/opus", 111u) }, { WithMode("L1T3") }, std::nullopt },
		// The media type decides, not the subtype alone.
		{ "audio/VP8 L1T3", { Media("audio/VP8", 96u) }, { WithMode("L1T3") }, std::nullopt },
		{ "video/opus L1T3", { Media("video/opus", 111u) }, { WithMode("L1T3") }, std::nullopt },
		// The encoding's own codec decides, not the first one.
		{ "VP9 encoding after VP8",
			{ Media("video/VP8", 96u), Media("video/VP9", 98u) },
			{ { .codecPayloadType = 98u, .scalabilityMode = "L3T3" } },
			Type::SVC },
		{ "two opus", { Media("audio/opus", 111u) }, { {}, {} }, Type::SIMULCAST },
		{ "three VP9 L1T3",
			{ Media("video/VP9", 98u) },
			{ WithMode("L1T3"), WithMode("L1T3"), WithMode("L1T3") },
			Type::SIMULCAST },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(RTC::RtpParameters::GetType(Parse(With(c.codecs, c.encodings))), c.type);
	}

	// Default-constructed parameters give no type.
	EXPECT_EQ(RTC::RtpParameters::GetType(RTC::RtpParameters()), std::nullopt);
}

TEST(RtpParameters, TypeTextsAndSchemaValues)
{
	const struct
	{
		Type type;
		std::string text;
		FBS::RtpParameters::Type fbs;
	} cases[] = {
		{ Type::SIMPLE, "simple", FBS::RtpParameters::Type::SIMPLE },
		{ Type::SIMULCAST, "simulcast", FBS::RtpParameters::Type::SIMULCAST },
		{ Type::SVC, "svc", FBS::RtpParameters::Type::SVC },
		{ Type::PIPE, "pipe", FBS::RtpParameters::Type::PIPE },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(RTC::RtpParameters::GetTypeString(c.type), c.text);
		EXPECT_EQ(RTC::RtpParameters::TypeToFbs(c.type), c.fbs);
	}

	// The raw value 4, cast to Type, must convert to the schema's SIMPLE.
	EXPECT_EQ(RTC::RtpParameters::TypeToFbs(static_cast<Type>(4)), FBS::RtpParameters::Type::SIMPLE);
}

TEST(RtpParameters, RtxCodecLookUpConsidersOnlyRtxCodecs)
{
	// The expected result is the RTX codec whose apt equals the encoding's payload type, found at
	// any place in the list. Red and FEC codecs with a matching apt are passed over, and with no
	// match the pointer is null.
	const struct
	{
		const char* name;
		std::vector<Codec> codecs;
		uint8_t encodingPayloadType;
		std::optional<uint8_t> rtxPayloadType;
	} cases[] = {
		{ "VP8 and its RTX", { Media("video/VP8", 96u), Rtx(97u, 96u) }, 96u, 97u },
		{ "RTX listed first", { Rtx(97u, 96u), Media("video/VP8", 96u) }, 96u, 97u },
		{ "opus and red without apt",
			{ Media("audio/opus", 111u), Media("audio/red", 63u) },
			111u,
			std::nullopt },
		// Red and FEC codecs may carry an "apt" too; they repair nothing.
		{ "red with apt before the RTX codec",
			{ Media("video/VP8", 96u), WithApt("video/red", 63u, 96), Rtx(97u, 96u) },
			96u,
			97u },
		{ "only red with apt",
			{ Media("video/VP8", 96u), WithApt("video/red", 63u, 96) },
			96u,
			std::nullopt },
		{ "only FEC with apt",
			{ Media("video/VP8", 96u), WithApt("video/ulpfec", 100u, 96),
				WithApt("video/flexfec", 101u, 96) },
			96u,
			std::nullopt },
		{ "the RTX codec of this encoding's codec",
			{ Media("video/VP8", 96u), Media("video/VP9", 98u), Rtx(99u, 98u), Rtx(97u, 96u) },
			96u,
			97u },
		{ "no RTX for the other codec",
			{ Media("video/VP8", 96u), Media("video/VP9", 98u), Rtx(99u, 98u) },
			96u,
			std::nullopt },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto rtpParameters = Parse(With(c.codecs, { OnPayloadType(c.encodingPayloadType) }));
		const auto* rtx = rtpParameters.GetRtxCodecForEncoding(rtpParameters.encodings.front());

		// ASSERT stops before a null pointer is dereferenced below.
		ASSERT_EQ(rtx != nullptr, c.rtxPayloadType.has_value());

		if (rtx)
		{
			EXPECT_EQ(rtx->payloadType, *c.rtxPayloadType);
			EXPECT_EQ(rtx->mimeType.subtype, RTC::RtpCodecMimeType::Subtype::RTX);
		}
	}
}

TEST(RtpParameters, CodecLookUpOfAnUnknownPayloadTypeAborts)
{
	auto rtpParameters = Parse(With({ Media("video/VP8", 96u) }, { {} }));

	// Setting the payload type after parsing skips the check that would have refused 97, leaving
	// an encoding that no codec matches.
	rtpParameters.encodings.front().codecPayloadType = 97u;

	// The death message is a regex, so the parentheses and the pipe of the abort text are escaped.
	EXPECT_DEATH(
		rtpParameters.GetCodecForEncoding(rtpParameters.encodings.front()),
		"\\(ABORT\\) RTC::RtpParameters::GetCodecForEncoding\\(\\) \\| no valid codec payload type for "
		"the given encoding");
}

TEST(RtpParameters, DumpReadsBackEqual)
{
	// On read-back, "AUDIO/OPUS" comes back as "audio/opus". The first encoding had no payload
	// type and takes 111, the first media codec. The RTX codec's apt 111 names opus, and header
	// extension id 200 is kept. Two encodings make the type SIMULCAST.
	const Rtp rtp {
		.mid = "0",
		.codecs =
			std::vector<Codec> {
				{ .mimeType = "AUDIO/OPUS",
					.payloadType = 111u,
					.clockRate = 48000u,
					.channels = 2u,
					.parameters =
						std::vector<Param> { { .name = "useinbandfec", .value = int32_t { 1 } },
																 { .name = "profiles", .value = std::vector<int32_t> { 0, 2 } } },
					.rtcpFeedback = std::vector<Feedback> { { .type = "transport-cc" } } },
				Rtx(112u, 111),
				{ .mimeType = "audio/CN", .payloadType = 13u, .clockRate = 8000u, .channels = 0u } },
		.headerExtensions =
			std::vector<HeaderExtension> {
				{ .uri = 5u,
					.id = 1u,
					.parameters = std::vector<Param> { { .name = "vad", .value = true } } },
				{ .uri = 11u, .id = 200u, .encrypt = true } },
		.encodings =
			std::vector<Encoding> {
				{ .ssrc = 1111u, .rtxSsrc = 2222u, .dtx = true, .maxBitrate = 64000u },
				{ .rid = "r1", .codecPayloadType = 111u, .scalabilityMode = "L1T3_KEY" } },
		.rtcp = Rtcp { .cname = "cname", .reducedSize = false },
		.tag = "tag",
	};

	const auto original = Parse(rtp);
	const auto dump = Dump<RtpTable>(original);
	const RTC::RtpParameters readBack(dump.Get());

	// Left out of the dump: maxBitrate, and channels not above 1.
	auto expected = original;

	expected.encodings[0].maxBitrate = 0u;
	// CN was given 0 channels; read back, it has 1, the value taken when the field is left out.
	expected.codecs[2].channels = 1u;

	EXPECT_EQ(readBack, expected);
	EXPECT_EQ(readBack.codecs[0].mimeType.text, "audio/opus");
	EXPECT_EQ(readBack.encodings[0].codecPayloadType, 111u);
	EXPECT_EQ(RTC::RtpParameters::GetType(readBack), Type::SIMULCAST);
}

TEST(RtpParameters, DumpWritesAbsentTextsAsEmpty)
{
	// mid, tag and cname were never set, yet the dump writes each as an empty string instead of
	// leaving it out, and reading it back still gives the original.
	const auto original = Parse(With({ Media("video/VP8", 96u) }, { {} }));
	const auto dump = Dump<RtpTable>(original);

	ASSERT_NE(dump.Get()->mid(), nullptr);
	EXPECT_EQ(dump.Get()->mid()->str(), "");
	ASSERT_NE(dump.Get()->tag(), nullptr);
	EXPECT_EQ(dump.Get()->tag()->str(), "");
	ASSERT_NE(dump.Get()->rtcp()->cname(), nullptr);
	EXPECT_EQ(dump.Get()->rtcp()->cname()->str(), "");
	EXPECT_EQ(RTC::RtpParameters(dump.Get()), original);
}

TEST(RtcpParameters, AbsentFieldsTakeTheirDefaults)
{
	// The expected cname as plain text: beside a std::string, GCC 12 at -O2
	// takes the absent optional of the table for uninitialised.
	const struct
	{
		const char* name;
		Rtcp rtcp;
		const char* cname;
		bool reducedSize;
	} cases[] = {
		{ "empty", {}, "", true },
		{ "cname only", { .cname = "abc" }, "abc", true },
		{ "full size", { .cname = "abc", .reducedSize = false }, "abc", false },
		{ "reduced size given", { .reducedSize = true }, "", true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// An absent cname reads as empty and an absent reducedSize as true, and the dump then
		// reads back equal.
		const RTC::RtcpParameters rtcp(Of<FBS::RtpParameters::RtcpParameters>(c.rtcp).Get());

		EXPECT_EQ(rtcp.cname, c.cname);
		EXPECT_EQ(rtcp.reducedSize, c.reducedSize);
		EXPECT_EQ(RTC::RtcpParameters(Dump<FBS::RtpParameters::RtcpParameters>(rtcp).Get()), rtcp);
	}
}
