/*
 * Builds REMB feedback packets with a bitrate and a list of SSRCs, serializes them and compares
 * the bytes with a hand-built AFB packet. It then parses those bytes through the generic AFB
 * parser, which must recognise REMB by its identifier. Other tests feed cut or altered buffers to
 * the parse checks and compare the logged warnings. They also cover the 255-SSRC cap, the dump
 * text and construction from literal zero SSRCs.
 */
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// Payload-specific feedback packet type; with FMT 15 it carries an application-layer (AFB)
	// message.
	constexpr uint8_t Psfb { 206u };

	// An AFB packet with "REMB", the SSRC count, exponent and mantissa, and the
	// SSRCs; extra bytes are appended after them.
	Bytes remb(uint8_t ssrcCount, uint8_t exponent, uint32_t mantissa, const Bytes& ssrcs)
	{
		// The sixth FCI byte puts the 6-bit exponent above the top 2 of the 18 mantissa bits. For
		// example, exponent 2 and mantissa 250000 (0x3D090) give 0x0B, 0xD0, 0x90.
		Bytes fci { 'R',
								'E',
								'M',
								'B',
								ssrcCount,
								static_cast<uint8_t>(exponent << 2 | mantissa >> 16),
								static_cast<uint8_t>(mantissa >> 8),
								static_cast<uint8_t>(mantissa) };

		fci.insert(fci.end(), ssrcs.begin(), ssrcs.end());

		// The 12 header bytes and 8 FCI bytes make 20, plus 4 for each SSRC.
		return RtcpTest::Feedback(Psfb, 15u, fci);
	}
} // namespace

TEST(RtcpRemb, BitrateIsExponentAndEighteenBitMantissa)
{
	// Each bitrate takes the smallest exponent whose shift fits the mantissa in 18 bits. 1000000
	// >> 1 is still too wide, while >> 2 gives 250000; UINT64_MAX >> 46 is 262143.
	const struct
	{
		uint64_t bitrate;
		uint8_t exponent;
		uint32_t mantissa;
	} cases[] = {
		{ 0u, 0u, 0u },           { 1000000u, 2u, 250000u },    { 262143u, 0u, 262143u },
		{ 262144u, 1u, 131072u }, { UINT64_MAX, 46u, 262143u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bitrate);

		RTC::RTCP::FeedbackPsRembPacket packet(1u, 2u);

		packet.SetBitrate(c.bitrate);
		packet.SetSsrcs({ 0x01020304u, 0xA0B0C0D0u });

		const Bytes bytes = RtcpTest::Serialize(packet);

		EXPECT_EQ(bytes, remb(2u, c.exponent, c.mantissa, { 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0 }));

		std::unique_ptr<RTC::RTCP::FeedbackPsAfbPacket> parsed(
			RTC::RTCP::FeedbackPsAfbPacket::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(parsed, nullptr);
		ASSERT_EQ(parsed->GetApplication(), RTC::RTCP::FeedbackPsAfbPacket::Application::REMB);

		// This downcast relies on the REMB check just above.
		const auto& parsedRemb = static_cast<const RTC::RTCP::FeedbackPsRembPacket&>(*parsed);

		// Parsing yields mantissa << exponent, so any low bits dropped by the encoding shift stay
		// lost, as for UINT64_MAX.
		EXPECT_EQ(parsedRemb.GetBitrate(), uint64_t { c.mantissa } << c.exponent);
		EXPECT_EQ(parsedRemb.GetSsrcs(), (std::vector<uint32_t> { 0x01020304u, 0xA0B0C0D0u }));
	}
}

TEST(RtcpRemb, ParseChecks)
{
	const std::string prefix { "WRTC::RTCP::FeedbackPsRemb::Parse() | " };
	// The checks of the received bytes, made while the packet is built over them.
	const std::string checks { "WRTC::RTCP::FeedbackPsRemb::FeedbackPsRembPacket() | " };
	const Bytes twoSsrcs { 0, 0, 0, 1, 0, 0, 0, 2 };
	Bytes shortLength = remb(2u, 0u, 1u, twoSsrcs);
	Bytes wrongIdentifier = remb(0u, 0u, 1u, {});

	// Length field 5 (24 bytes) for two SSRCs; the bytes stay 28.
	shortLength[3] = 5u;
	// Byte 15 is the final 'B' of the identifier, right after the 12-byte header.
	wrongIdentifier[15] = 'X';

	// A packet parses exactly when no warning is expected. Exponent 63 passes with mantissa 0 but
	// not with 2, whose value would not fit in 64 bits. 16 and 19 bytes fall short of the 20 that
	// the header and REMB fields need.
	const struct
	{
		const char* name;
		Bytes bytes;
		size_t len;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "two SSRCs in 28 bytes", remb(2u, 0u, 1u, twoSsrcs), 28u, {} },
		{ "no SSRC", remb(0u, 63u, 0u, {}), 20u, {} },
		{ "length field too short for the SSRCs",
			shortLength,
			28u,
			{ checks + "invalid payload size (24 bytes) for the given number of ssrcs (2)" } },
		{ "SSRC count beyond the length field",
			remb(3u, 0u, 1u, twoSsrcs),
			28u,
			{ checks + "invalid payload size (28 bytes) for the given number of ssrcs (3)" } },
		{ "length field beyond the bytes",
			remb(2u, 0u, 1u, twoSsrcs),
			24u,
			// Before the packet is built over the bytes.
			{ prefix + "packet announced length exceeds the available buffer length, discarded" } },
		{ "exponent 63 overflows",
			remb(0u, 63u, 2u, {}),
			20u,
			{ checks + "invalid REMB bitrate value: 2 *2^63" } },
		{ "16 bytes",
			remb(0u, 0u, 0u, {}),
			16u,
			{ prefix + "not enough space for Feedback packet, discarded" } },
		{ "19 bytes",
			remb(0u, 0u, 0u, {}),
			19u,
			{ prefix + "not enough space for Feedback packet, discarded" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::FeedbackPsAfbPacket> packet(
			RTC::RTCP::FeedbackPsAfbPacket::Parse(c.bytes.data(), c.len));

		EXPECT_EQ(packet != nullptr, c.warnings.empty());
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}

	// Not "REMB" at all: a plain AFB packet.
	std::unique_ptr<RTC::RTCP::FeedbackPsAfbPacket> afb(
		RTC::RTCP::FeedbackPsAfbPacket::Parse(wrongIdentifier.data(), wrongIdentifier.size()));

	ASSERT_NE(afb, nullptr);
	EXPECT_EQ(afb->GetApplication(), RTC::RTCP::FeedbackPsAfbPacket::Application::UNKNOWN);

	// The REMB parse checks the identifier too, for callers that reach it directly.
	RtcpTest::RtcpLog log;

	EXPECT_EQ(
		RTC::RTCP::FeedbackPsRembPacket::Parse(wrongIdentifier.data(), wrongIdentifier.size()),
		nullptr);
	EXPECT_EQ(
		log.Lines('W'),
		(std::vector<std::string> { checks + "invalid unique indentifier in REMB packet" }));
}

TEST(RtcpRemb, ShortAfbPacketsAreNotRemb)
{
	// 12 to 15 bytes cannot hold the identifier: a plain AFB packet.
	const Bytes header = RtcpTest::Feedback(Psfb, 15u, {});
	Bytes withRemb = header;

	withRemb.insert(withRemb.end(), { 'R', 'E', 'M' });

	// Length 12 is the header alone. With 15, the three identifier bytes lie past the 12 bytes
	// that the header's length field announces.
	for (const size_t len : { 12u, 15u })
	{
		SCOPED_TRACE(len);

		std::unique_ptr<RTC::RTCP::FeedbackPsAfbPacket> packet(
			RTC::RTCP::FeedbackPsAfbPacket::Parse(withRemb.data(), len));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetApplication(), RTC::RTCP::FeedbackPsAfbPacket::Application::UNKNOWN);
		EXPECT_EQ(packet->GetFciSize(), 0u);
	}
}

TEST(RtcpRemb, KeepsAtMost255Ssrcs)
{
	RTC::RTCP::FeedbackPsRembPacket packet(0u, 0u);
	std::vector<uint32_t> ssrcs(300u);

	for (uint32_t i = 0u; i < ssrcs.size(); ++i)
	{
		ssrcs[i] = i;
	}

	// The SSRC count is one byte, so of 300 SSRCs only the first 255 are written. The last one
	// written is 254, and the packet is 20 + 4 × 255 = 1040 bytes.
	packet.SetSsrcs(ssrcs);

	const Bytes bytes = RtcpTest::Serialize(packet);

	ASSERT_EQ(bytes.size(), 20u + 4u * 255u);
	EXPECT_EQ(bytes[16], 255u);
	EXPECT_EQ(Utils::BigEndian::Read32(bytes.data(), bytes.size() - 4u), 254u);

	std::unique_ptr<RTC::RTCP::FeedbackPsRembPacket> parsed(
		RTC::RTCP::FeedbackPsRembPacket::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetSsrcs().size(), 255u);
}

TEST(RtcpRemb, Dump)
{
	RTC::RTCP::FeedbackPsRembPacket packet(0u, 0u);

	packet.SetBitrate(1000000u);
	packet.SetSsrcs({ 7u });

	// Size 24 is the 20 fixed bytes plus 4 for the single SSRC.
	EXPECT_EQ(
		RtcpTest::DumpLines(packet),
		(std::vector<std::string> { "X<FeedbackPsRembPacket>", "X  sender ssrc: 0", "X  media ssrc: 0",
																"X  size: 24", "X  bitrate (bps): 1000000", "X  ssrc: 7",
																"X</FeedbackPsRembPacket>" }));
}

// The receive-side controller writes its zero SSRCs as plain literals.
TEST(RtcpRemb, BuiltWithLiteralZeroSsrcs)
{
	// Plain int literals must still resolve to the two-SSRC constructor and store zero.
	RTC::RTCP::FeedbackPsRembPacket remb(0, 0);

	EXPECT_EQ(remb.GetSenderSsrc(), 0u);
	EXPECT_EQ(remb.GetMediaSsrc(), 0u);
}
