/*
 * Checks parsing and dumping of header extension parameters. The uri byte maps to an
 * RtpHeaderExtensionUri::Type and back, and unknown bytes fall to MID. An id of 0, whether absent
 * or given, is refused with "invalid id 0". A dumped table must read back equal.
 */
#include "rtc/rtp/RtpHeaderExtensionParameters.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/ParametersTables.hpp"

using namespace ParametersTables;
using UriType = RTC::RtpHeaderExtensionUri::Type;

namespace
{
	using ExtensionTable = FBS::RtpParameters::RtpHeaderExtensionParameters;

	RTC::RtpHeaderExtensionParameters Parse(const HeaderExtension& headerExtension)
	{
		return RTC::RtpHeaderExtensionParameters(Of<ExtensionTable>(headerExtension).Get());
	}
} // namespace

TEST(RtpHeaderExtensionParameters, UriMapsToTheTypeAndBack)
{
	// Bytes 0 to 11 map to a type and are written back unchanged. 12, 200 and 255 read as MID and
	// are written as 0, so such a byte does not survive a round trip.
	const struct
	{
		uint8_t uri;
		UriType type;
		uint8_t written;
	} cases[] = {
		{ 0u, UriType::MID, 0u },
		{ 1u, UriType::RTP_STREAM_ID, 1u },
		{ 2u, UriType::REPAIRED_RTP_STREAM_ID, 2u },
		{ 3u, UriType::ABS_SEND_TIME, 3u },
		{ 4u, UriType::TRANSPORT_WIDE_CC_01, 4u },
		{ 5u, UriType::SSRC_AUDIO_LEVEL, 5u },
		{ 6u, UriType::DEPENDENCY_DESCRIPTOR, 6u },
		{ 7u, UriType::VIDEO_ORIENTATION, 7u },
		{ 8u, UriType::FORWARDED_VIDEO_EXTENSION, 8u },
		{ 9u, UriType::ABS_CAPTURE_TIME, 9u },
		{ 10u, UriType::PLAYOUT_DELAY, 10u },
		{ 11u, UriType::QUORVEL_PACKET_ID, 11u },
		// Kinds this worker does not know read as MID.
		{ 12u, UriType::MID, 0u },
		{ 200u, UriType::MID, 0u },
		{ 255u, UriType::MID, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.uri));

		// Id 1 keeps the id check from throwing.
		const auto headerExtension = Parse({ .uri = c.uri, .id = 1u });

		EXPECT_EQ(headerExtension.type, c.type);
		EXPECT_EQ(static_cast<uint8_t>(Dump<ExtensionTable>(headerExtension).Get()->uri()), c.written);
	}
}

TEST(RtpHeaderExtensionParameters, TypeOutsideTheEnumeratorsWritesAsMid)
{
	for (const uint8_t value : { 0u, 13u, 255u })
	{
		SCOPED_TRACE(static_cast<int>(value));
		// The value is cast straight to the type without going through the parser, and each one
		// must still convert to the schema's MID.
		EXPECT_EQ(
			RTC::RtpHeaderExtensionUri::TypeToFbs(static_cast<UriType>(value)),
			FBS::RtpParameters::RtpHeaderExtensionUri::MID);
	}
}

TEST(RtpHeaderExtensionParameters, IdZeroIsRefused)
{
	const struct
	{
		std::string name;
		HeaderExtension headerExtension;
		std::string error;
	} cases[] = {
		{ "absent", { .uri = 3u }, "invalid id 0" },
		{ "0", { .uri = 3u, .id = 0u }, "invalid id 0" },
		{ "1", { .uri = 3u, .id = 1u }, "" },
		// No upper bound: two-byte headers carry ids above 14.
		{ "200", { .uri = 3u, .id = 200u }, "" },
		{ "255", { .uri = 3u, .id = 255u }, "" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// An empty expected text means Parse must finish without a TypeError.
		EXPECT_EQ(TypeErrorOf([&]() { Parse(c.headerExtension); }), c.error);
	}
}

TEST(RtpHeaderExtensionParameters, DumpReadsBackEqual)
{
	const auto headerExtension = Parse({
		.uri = 4u,
		.id = 5u,
		.encrypt = true,
		.parameters = std::vector<Param> { { .name = "vad", .value = true } },
	});

	EXPECT_EQ(headerExtension.id, 5u);
	EXPECT_TRUE(headerExtension.encrypt);
	EXPECT_TRUE(headerExtension.parameters.GetBoolean("vad"));

	const auto dump = Dump<ExtensionTable>(headerExtension);

	// The whole value, parameters included, must survive a write and a read.
	EXPECT_EQ(RTC::RtpHeaderExtensionParameters(dump.Get()), headerExtension);

	// Without parameters, an empty vector is still written.
	const auto bare = Dump<ExtensionTable>(Parse({ .id = 1u }));

	// ASSERT guards the size() call below against a null vector.
	ASSERT_NE(bare.Get()->parameters(), nullptr);
	EXPECT_EQ(bare.Get()->parameters()->size(), 0u);
}
