/*
 * Tests sender reports in three ways. It checks the byte order of one serialized report and that a
 * packet holding several reports writes each one as its own SR packet. It also checks how Parse
 * handles a received SR whose sender information is whole, cut short or missing. Every report
 * comes from makeReport with fixed field values, so expected bytes can be written out in full.
 */
#include "rtc/rtcp/SenderReportPacket.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	RTC::RTCP::SenderReport* makeReport(uint32_t ssrc)
	{
		auto* report = new RTC::RTCP::SenderReport();

		report->SetSsrc(ssrc);
		report->SetNtpSec(0xE9000001u);
		report->SetNtpFrac(0x80000000u);
		report->SetRtpTs(0xFFFFFFFFu);
		report->SetPacketCount(7u);
		report->SetOctetCount(0x01020304u);

		return report;
	}
} // namespace

TEST(RtcpSenderReport, FieldsTravelInNetworkOrder)
{
	std::unique_ptr<RTC::RTCP::SenderReport> report(makeReport(0x11223344u));

	// Six 32-bit big-endian words make 24 bytes: SSRC, NTP seconds, NTP fraction, RTP timestamp,
	// packet count and octet count, in that order.
	const Bytes expected = {
		0x11, 0x22, 0x33, 0x44, 0xE9, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,
		0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04,
	};

	EXPECT_EQ(RtcpTest::Serialize(*report), expected);
}

TEST(RtcpSenderReport, EverySrPacketHasCountZeroAndLengthSix)
{
	RTC::RTCP::SenderReportPacket packet;

	for (uint32_t ssrc = 1u; ssrc <= 3u; ++ssrc)
	{
		packet.AddReport(makeReport(ssrc));
	}

	// GetCount counts the reports held. The size is three SR packets of 4 header bytes plus 24
	// bytes of sender information, 3 * 28 = 84.
	EXPECT_EQ(packet.GetCount(), 3u);
	EXPECT_EQ(packet.GetSize(), 84u);

	const Bytes bytes = RtcpTest::Serialize(packet);
	// Each header has type 200 and count 0 because no report blocks follow. Its size of 28 bytes
	// comes from a length field of 28 / 4 - 1 = 6.
	const std::vector<RtcpTest::HeaderInfo> expected(3u, { 200, 0, 28 });

	EXPECT_EQ(RtcpTest::WalkHeaders(bytes), expected);

	// Each SR packet carries its own report.
	for (uint32_t i = 0u; i < 3u; ++i)
	{
		// Each SSRC sits right after its packet's 4-byte header, at offsets 4, 32 and 60.
		EXPECT_EQ(Utils::BigEndian::Read32(bytes.data(), 28u * i + 4u), i + 1u);
	}
}

TEST(RtcpSenderReport, EmptyPacketWritesNothing)
{
	RTC::RTCP::SenderReportPacket packet;

	// Without reports there is no SR packet to write, not even a header.
	EXPECT_EQ(packet.GetSize(), 0u);
	EXPECT_TRUE(RtcpTest::Serialize(packet).empty());
}

TEST(RtcpSenderReport, ParseKeepsTheSenderInformationWhenWhole)
{
	// Length field 0x0C = 12 gives (12 + 1) * 4 = 52 bytes: the header, then sender information
	// with SSRC 42 and fields 1 to 5, then one 24-byte report block.
	const Bytes received = {
		0x81, 200,  0x00, 0x0C, // count 1: a report block follows the sender information
		0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
		0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
		0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	};

	// Each case hands Parse only the first `len` bytes. Since 28 covers the header plus the 24
	// bytes of sender information, the report block is not needed for the sender report to be
	// kept.
	const struct
	{
		size_t len;
		size_t reports;
		size_t warnings;
	} cases[] = {
		{ 52u, 1u, 0u },
		{ 28u, 1u, 0u },
		// Cut inside the sender information: still an SR packet, without it.
		{ 27u, 0u, 1u },
		{ 4u, 0u, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "len " << c.len);

		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::SenderReportPacket> packet(
			RTC::RTCP::SenderReportPacket::Parse(received.data(), c.len));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetType(), RTC::RTCP::Type::SR);
		// GetCount counts sender reports, not the report blocks announced in the header's count
		// field.
		EXPECT_EQ(packet->GetCount(), c.reports);
		EXPECT_EQ(log.Lines('W').size(), c.warnings);

		if (c.reports == 1u)
		{
			const auto* report = *packet->Begin();

			EXPECT_EQ(report->GetSsrc(), 42u);
			EXPECT_EQ(report->GetNtpSec(), 1u);
			EXPECT_EQ(report->GetNtpFrac(), 2u);
			EXPECT_EQ(report->GetRtpTs(), 3u);
			EXPECT_EQ(report->GetPacketCount(), 4u);
			EXPECT_EQ(report->GetOctetCount(), 5u);
		}
		else if (c.warnings == 1u)
		{
			EXPECT_EQ(
				log.Lines('W')[0],
				"WRTC::RTCP::SenderReport::Parse() | not enough space for sender report, packet discarded");
		}
	}
}

TEST(RtcpSenderReport, ParseRefusesLessThanAHeader)
{
	const uint8_t bytes[] = { 0x80, 200, 0x00 };

	// Three bytes cannot hold the 4-byte common header, so Parse returns null.
	EXPECT_EQ(RTC::RTCP::SenderReportPacket::Parse(bytes, sizeof(bytes)), nullptr);
}
