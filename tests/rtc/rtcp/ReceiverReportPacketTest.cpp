/*
 * Tests the RR report block: the signed 24-bit total-lost field, clamping when it is set, how
 * Parse bounds the number of blocks by both the header count and the bytes present, and the
 * splitting of more than 31 reports into several RR packets. packetBytes builds a header, the
 * sender SSRC 0xCAFE and the given blocks, computing the length word from the final size. block
 * fills every field of a 24-byte report block with known values that the parse test reads back.
 */
#include "rtc/rtcp/ReceiverReportPacket.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// An RR (or SR) packet of `count` and the given report blocks after `prefix`
	// bytes of header, sender SSRC and (for an SR) sender information.
	Bytes packetBytes(uint8_t type, uint8_t count, size_t prefix, const std::vector<Bytes>& blocks)
	{
		// The prefix is 8 for an RR (header and sender SSRC) or 28 for an SR, which adds 20 bytes
		// of sender information.
		Bytes bytes(prefix, 0u);

		// The top bits give version 2, and the count fills the low bits.
		bytes[0] = static_cast<uint8_t>(0x80u | count);
		bytes[1] = type;
		Utils::BigEndian::Write32(bytes.data(), 4, 0xCAFEu);

		for (const auto& block : blocks)
		{
			bytes.insert(bytes.end(), block.begin(), block.end());
		}

		// The length is written last because it depends on all the appended blocks; for example 8
		// + 24 = 32 bytes gives 32/4 − 1 = 7.
		Utils::BigEndian::Write16(bytes.data(), 2, static_cast<uint16_t>(bytes.size() / 4u - 1u));

		return bytes;
	}

	Bytes block(uint32_t ssrc, uint8_t lostByte0, uint8_t lostByte1, uint8_t lostByte2)
	{
		Bytes bytes(24u, 0u);

		Utils::BigEndian::Write32(bytes.data(), 0, ssrc);
		// The layout is: byte 4 fraction lost, bytes 5 to 7 total lost, then last sequence,
		// jitter, LSR and DLSR at offsets 8, 12, 16 and 20.
		bytes[4] = 0x40;
		bytes[5] = lostByte0;
		bytes[6] = lostByte1;
		bytes[7] = lostByte2;
		Utils::BigEndian::Write32(bytes.data(), 8, 0x0001FFFFu);
		Utils::BigEndian::Write32(bytes.data(), 12, 90u);
		Utils::BigEndian::Write32(bytes.data(), 16, 0xABCD1234u);
		Utils::BigEndian::Write32(bytes.data(), 20, 65536u);

		return bytes;
	}

	RTC::RTCP::ReceiverReport* makeReport(uint32_t ssrc)
	{
		auto* report = new RTC::RTCP::ReceiverReport();

		report->SetSsrc(ssrc);

		return report;
	}
} // namespace

TEST(RtcpReceiverReport, TotalLostIsSigned24Bits)
{
	// The bytes are sign-extended from 24 bits: 0xFFFFFF is −1, 0x800000 is −8388608, and 0x000100
	// is 256.
	const struct
	{
		uint8_t bytes[3];
		int32_t value;
	} cases[] = {
		{ { 0xFF, 0xFF, 0xFF }, -1 },
		{ { 0x80, 0x00, 0x00 }, -8388608 },
		{ { 0x7F, 0xFF, 0xFF }, 8388607 },
		{ { 0x00, 0x01, 0x00 }, 256 },
	};

	for (const auto& c : cases)
	{
		const Bytes bytes = packetBytes(201, 1, 8, { block(1u, c.bytes[0], c.bytes[1], c.bytes[2]) });
		std::unique_ptr<RTC::RTCP::ReceiverReportPacket> packet(
			RTC::RTCP::ReceiverReportPacket::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(packet, nullptr);
		ASSERT_EQ(packet->GetCount(), 1u);
		EXPECT_EQ((*packet->Begin())->GetTotalLost(), c.value);

		// Written back, the same three bytes travel.
		RTC::RTCP::ReceiverReport built;

		built.SetTotalLost(c.value);

		// A lone serialized report starts at its SSRC, so bytes 5 to 7 are the total-lost field.
		const Bytes wire = RtcpTest::Serialize(built);

		EXPECT_EQ(Bytes(wire.begin() + 5, wire.begin() + 8), Bytes(c.bytes, c.bytes + 3));
	}
}

// Values outside the 24-bit range read back as the nearest bound, −8388608 or 8388607.
TEST(RtcpReceiverReport, TotalLostBeyond24BitsIsClamped)
{
	const struct
	{
		int32_t set;
		int32_t read;
	} cases[] = {
		{ 8388608, 8388607 },
		{ 0x7FFFFFFF, 8388607 },
		{ -8388609, -8388608 },
		{ INT32_MIN, -8388608 },
	};

	for (const auto& c : cases)
	{
		RTC::RTCP::ReceiverReport report;

		// The fields on either side of total lost are set to all ones, so a write that spilled
		// over them would show.
		report.SetFractionLost(0xFF);
		report.SetLastSeq(0xFFFFFFFFu);
		report.SetTotalLost(c.set);

		EXPECT_EQ(report.GetTotalLost(), c.read) << "set " << c.set;
		// The neighbouring fields are left alone.
		EXPECT_EQ(report.GetFractionLost(), 0xFF);
		EXPECT_EQ(report.GetLastSeq(), 0xFFFFFFFFu);
	}
}

TEST(RtcpReceiverReport, ParseTakesWhatCountAndBytesAllow)
{
	const Bytes b1 = block(1u, 0, 0, 1);
	const Bytes b2 = block(2u, 0, 0, 2);

	// The header count caps the blocks read, and so do the bytes left: a count of 3 with room for
	// 2 yields 2 with no warning, while a block cut short is dropped with one warning. An offset
	// of 28 skips an SR's sender information, and an offset past the end yields an empty RR rather
	// than null.
	const struct
	{
		const char* name;
		Bytes bytes;
		size_t offset;
		size_t reports;
		size_t warnings;
	} cases[] = {
		{ "count 0 with a block present", packetBytes(201, 0, 8, { b1 }), 0u, 0u, 0u },
		{ "count 2", packetBytes(201, 2, 8, { b1, b2 }), 0u, 2u, 0u },
		{ "count 3, room for 2", packetBytes(201, 3, 8, { b1, b2 }), 0u, 2u, 0u },
		{ "count 1, block cut short", packetBytes(201, 1, 8, { Bytes(b1.begin(), b1.begin() + 20) }),
			0u, 0u, 1u },
		{ "count 2, second block cut short",
			packetBytes(201, 2, 8, { b1, Bytes(b2.begin(), b2.begin() + 12) }), 0u, 1u, 1u },
		{ "blocks after the sender information of an SR", packetBytes(200, 1, 28, { b1 }), 28u, 1u,
			0u },
		{ "offset beyond the bytes", packetBytes(201, 1, 8, {}), 28u, 0u, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::ReceiverReportPacket> packet(
			RTC::RTCP::ReceiverReportPacket::Parse(c.bytes.data(), c.bytes.size(), c.offset));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetType(), RTC::RTCP::Type::RR);
		EXPECT_EQ(packet->GetSsrc(), 0xCAFEu);
		EXPECT_EQ(packet->GetCount(), c.reports);
		EXPECT_EQ(log.Lines('W').size(), c.warnings);

		// block(n, 0, 0, n) makes total lost equal to the SSRC, so each report is checked in order
		// starting at 1.
		uint32_t expectedSsrc { 1u };

		for (auto it = packet->Begin(); it != packet->End(); ++it, ++expectedSsrc)
		{
			EXPECT_EQ((*it)->GetSsrc(), expectedSsrc);
			EXPECT_EQ((*it)->GetFractionLost(), 0x40);
			EXPECT_EQ((*it)->GetTotalLost(), static_cast<int32_t>(expectedSsrc));
			EXPECT_EQ((*it)->GetLastSeq(), 0x0001FFFFu);
			EXPECT_EQ((*it)->GetJitter(), 90u);
			EXPECT_EQ((*it)->GetLastSenderReport(), 0xABCD1234u);
			EXPECT_EQ((*it)->GetDelaySinceLastSenderReport(), 65536u);
		}
	}
}

TEST(RtcpReceiverReport, ParseRefusesLessThanHeaderAndSsrc)
{
	RtcpTest::RtcpLog log;
	// Seven bytes is one short of the 8 needed for the header and sender SSRC.
	const uint8_t bytes[] = { 0x80, 201, 0x00, 0x01, 0x00, 0x00, 0x00 };

	EXPECT_EQ(RTC::RTCP::ReceiverReportPacket::Parse(bytes, sizeof(bytes)), nullptr);
	EXPECT_EQ(
		log.Lines('W'),
		std::vector<std::string> { "WRTC::RTCP::ReceiverReport::Parse() | not enough space for "
															 "receiver report packet, packet discarded" });
}

TEST(RtcpReceiverReport, SplitsEvery31Reports)
{
	// Each RR packet is 8 + 24 × reports bytes, with at most 31 reports since the count field has
	// 5 bits. So 31 reports give 752 bytes, 32 give 752 + 32 = 784, 63 give 2 × 752 + 32 = 1536,
	// and zero reports write nothing.
	const struct
	{
		size_t reports;
		size_t size;
		std::vector<RtcpTest::HeaderInfo> headers;
	} cases[] = {
		{ 0u, 0u, {} },
		{ 1u, 32u, { { 201, 1, 32 } } },
		{ 31u, 752u, { { 201, 31, 752 } } },
		{ 32u, 784u, { { 201, 31, 752 }, { 201, 1, 32 } } },
		{ 63u, 1536u, { { 201, 31, 752 }, { 201, 31, 752 }, { 201, 1, 32 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.reports << " reports");

		RTC::RTCP::ReceiverReportPacket packet;

		packet.SetSsrc(0xCAFEu);

		for (size_t i = 0u; i < c.reports; ++i)
		{
			packet.AddReport(makeReport(static_cast<uint32_t>(i)));
		}

		EXPECT_EQ(packet.GetSize(), c.size);

		const Bytes bytes = RtcpTest::Serialize(packet);

		EXPECT_EQ(RtcpTest::WalkHeaders(bytes), c.headers);

		// Every RR packet carries the sender SSRC, and the reports keep their order.
		size_t offset { 0u };
		uint32_t next { 0u };

		// Offsets advance by each packet's size; the sender SSRC sits at +4 and report i's SSRC at
		// +8 + 24 × i.
		for (const auto& header : c.headers)
		{
			EXPECT_EQ(Utils::BigEndian::Read32(bytes.data(), offset + 4u), 0xCAFEu);

			for (size_t i = 0u; i < header.count; ++i)
			{
				EXPECT_EQ(Utils::BigEndian::Read32(bytes.data(), offset + 8u + 24u * i), next++);
			}

			offset += header.size;
		}
	}
}
