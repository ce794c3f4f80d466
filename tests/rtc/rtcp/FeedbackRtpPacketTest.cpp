/*
 * Tests the transport-layer feedback messages of packet type 205 that carry fixed-size items
 * (NACK, TMMBR, TMMBN, TLLEI and ECN) and the header-only SR request. Packets are built and
 * serialized against golden bytes, then parsed back through the generic feedback parser. That
 * parser picks the packet type from the FMT field and cuts the FCI into items. Further cases check
 * item counts per FMT, the exponent and mantissa bitrate encoding, and items that are kept but
 * marked incorrect. They also check the warnings for short messages and for unknown message types.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpSrReqPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// RTCP packet type for transport-layer feedback; the FMT field then selects the message.
	constexpr uint8_t Rtpfb { 205u };

	using NackPacket = RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem>;
	using TmmbrItem = RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbr>;
	using TmmbrPacket = RTC::RTCP::FeedbackRtpItemsPacket<TmmbrItem>;

	// Parses through the dispatch of the feedback instance.
	template <typename T>
	std::unique_ptr<T> parse(const Bytes& bytes)
	{
		return RtcpTest::ParseAs<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>, T>(bytes);
	}

	// The sequence numbers a NACK item asks for.
	std::vector<uint16_t> lostPackets(const RTC::RTCP::FeedbackRtpNackItem& item)
	{
		// Bit i of the mask marks packet ID + i + 1 as lost, computed in 16 bits. Mask 0x0005 on
		// ID 100 gives 101 and 103. Mask 0x8000 on 65535 gives 65551, which wraps to 15.
		std::vector<uint16_t> lost { item.GetPacketId() };

		for (unsigned i = 0u; i < 16u; ++i)
		{
			if ((item.GetLostPacketBitmask() >> i) & 1u)
			{
				lost.push_back(static_cast<uint16_t>(item.GetPacketId() + i + 1u));
			}
		}

		return lost;
	}

	// With the rvalue overload deleted, passing a temporary Bytes fails to compile, so every
	// parsed buffer is a named one.
	template <typename T>
	std::unique_ptr<T> parse(Bytes&& bytes) = delete;
} // namespace

TEST(RtcpFeedbackRtp, NackGoldenBytes)
{
	NackPacket packet(0u, 0x11223344u);

	packet.AddItem(new RTC::RTCP::FeedbackRtpNackItem(100u, 0x0005u));
	packet.AddItem(new RTC::RTCP::FeedbackRtpNackItem(65535u, 0x8000u));

	const Bytes bytes = RtcpTest::Serialize(packet);

	// 0x81 is version 2 with FMT 1, and 0xCD is type 205. Length 4 means (4 + 1) × 4 = 20 bytes:
	// the 12-byte header and two 4-byte items, each a packet ID and then a mask.
	EXPECT_EQ(bytes, (Bytes { 0x81, 0xCD, 0x00, 0x04, 0,    0,    0,    0,    0x11, 0x22,
														0x33, 0x44, 0x00, 0x64, 0x00, 0x05, 0xFF, 0xFF, 0x80, 0x00 }));

	const auto parsed = parse<NackPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*parsed), 2u);
	EXPECT_EQ(lostPackets(*parsed->Begin()[0]), (std::vector<uint16_t> { 100, 101, 103 }));
	// The bitmask wraps with the sequence numbers.
	EXPECT_EQ(lostPackets(*parsed->Begin()[1]), (std::vector<uint16_t> { 65535, 15 }));
	EXPECT_EQ(
		RtcpTest::DumpLines(*parsed->Begin()[0]),
		(std::vector<std::string> { "X<FeedbackRtpNackItem>", "X  pid: 100", "X  bpl: 0000000000000101",
																"X</FeedbackRtpNackItem>" }));
}

TEST(RtcpFeedbackRtp, ItemsPerMessageType)
{
	// Each FMT cuts the FCI into items of its own size and drops any tail too short for one item.
	// NACK and TLLEI items take 4 bytes, TMMBR and TMMBN 8, and ECN 20. So 12 bytes hold one TMMBN
	// item and 16 bytes hold no ECN item.
	const struct
	{
		const char* name;
		uint8_t fmt;
		size_t fciSize;
		size_t items;
	} cases[] = {
		{ "NACK without items", 1u, 0u, 0u }, { "NACK of 20 bytes", 1u, 8u, 2u },
		{ "TMMBR of 20 bytes", 3u, 8u, 1u },  { "TMMBN of 24 bytes", 4u, 12u, 1u },
		{ "TLLEI of 24 bytes", 7u, 12u, 3u }, { "ECN of 28 bytes", 8u, 16u, 0u },
		{ "ECN of 32 bytes", 8u, 20u, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// The filler bytes only have to be present, since only the number of items is checked.
		const Bytes bytes = RtcpTest::Feedback(Rtpfb, c.fmt, Bytes(c.fciSize, 0x11u));
		std::unique_ptr<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>> packet(
			RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(static_cast<uint8_t>(packet->GetMessageType()), c.fmt);

		size_t items { 0u };

		switch (c.fmt)
		{
			case 1u:
				items = RtcpTest::ItemCount(dynamic_cast<NackPacket&>(*packet));
				break;
			case 3u:
				items = RtcpTest::ItemCount(dynamic_cast<TmmbrPacket&>(*packet));
				break;
			case 4u:
				items = RtcpTest::ItemCount(
					dynamic_cast<RTC::RTCP::FeedbackRtpItemsPacket<
						RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbn>>&>(*packet));
				break;
			case 7u:
				items = RtcpTest::ItemCount(
					dynamic_cast<RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpTlleiItem>&>(
						*packet));
				break;
			// Only FMT 8 (ECN) reaches the default branch.
			default:
				items = RtcpTest::ItemCount(
					dynamic_cast<RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpEcnItem>&>(*packet));
				break;
		}

		EXPECT_EQ(items, c.items);
	}
}

TEST(RtcpFeedbackRtp, TmmbBitrateIsExponentAndSeventeenBitMantissa)
{
	// Each bitrate takes the smallest exponent that fits the mantissa in 17 bits. 1000000 >> 2 =
	// 250000 is too wide, while >> 3 = 125000 fits; UINT64_MAX >> 47 is 131071.
	const struct
	{
		uint64_t bitrate;
		uint16_t overhead;
		uint8_t exponent;
		uint32_t mantissa;
	} cases[] = {
		{ 0u, 0u, 0u, 0u },
		{ 1000000u, 40u, 3u, 125000u },
		{ 131071u, 0x1FFu, 0u, 131071u },
		{ 131072u, 1u, 1u, 65536u },
		// Low bits that the mantissa cannot hold are lost.
		{ 131073u, 0u, 1u, 65536u },
		{ UINT64_MAX, 0u, 47u, 131071u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bitrate);

		TmmbrPacket packet(1u, 2u);
		auto* item = new TmmbrItem();

		item->SetSsrc(0xA1B2C3D4u);
		item->SetBitrate(c.bitrate);
		item->SetOverhead(c.overhead);
		packet.AddItem(item);

		const Bytes bytes = RtcpTest::Serialize(packet);
		// The FCI starts after the 12-byte feedback header; 0x83 is version 2 with FMT 3.
		const uint8_t* fci = bytes.data() + 12;

		ASSERT_EQ(bytes.size(), 20u);
		EXPECT_EQ(bytes[0], 0x83u);
		EXPECT_EQ(Utils::BigEndian::Read32(fci, 0u), 0xA1B2C3D4u);
		EXPECT_EQ(fci[4] >> 2, c.exponent);
		// From byte 4 on, the item holds 6 bits of exponent, 17 bits of mantissa across bytes 4 to
		// 6, and 9 bits of overhead ending in byte 7.
		EXPECT_EQ((fci[4] & 3u) << 15 | fci[5] << 7 | fci[6] >> 1, c.mantissa);
		EXPECT_EQ((fci[6] & 1u) << 8 | fci[7], c.overhead);

		const auto parsed = parse<TmmbrPacket>(bytes);

		ASSERT_NE(parsed, nullptr);
		ASSERT_EQ(RtcpTest::ItemCount(*parsed), 1u);
		EXPECT_TRUE((*parsed->Begin())->IsCorrect());
		EXPECT_EQ((*parsed->Begin())->GetBitrate(), uint64_t { c.mantissa } << c.exponent);
		EXPECT_EQ((*parsed->Begin())->GetOverhead(), c.overhead);
	}
}

TEST(RtcpFeedbackRtp, TmmbItemWhoseBitrateOverflowsIsKeptButNotCorrect)
{
	RtcpTest::RtcpLog log;
	// Exponent 63, mantissa 0x1FFFF; then a good item of 1 bps.
	const Bytes bytes = RtcpTest::Feedback(
		Rtpfb, 3u, { 0, 0, 0, 1, 0xFF, 0xFF, 0xFE, 0x00, 0, 0, 0, 2, 0x00, 0x00, 0x02, 0x00 });
	// FF FF FE 00 decodes to exponent 63 and mantissa 131071, a value too large for 64 bits. The
	// item is still kept, with IsCorrect false, and the packet still parses. 00 00 02 00 decodes
	// to mantissa 1 and exponent 0.
	const auto packet = parse<TmmbrPacket>(bytes);

	ASSERT_NE(packet, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*packet), 2u);
	EXPECT_FALSE(packet->Begin()[0]->IsCorrect());
	EXPECT_TRUE(packet->Begin()[1]->IsCorrect());
	EXPECT_EQ(packet->Begin()[1]->GetBitrate(), 1u);
	EXPECT_EQ(
		log.Lines('W'),
		(std::vector<std::string> { "WRTC::RTCP::FeedbackRtpTmmb::FeedbackRtpTmmbItem() | invalid TMMB "
																"bitrate value : 131071 x 2^63" }));
}

TEST(RtcpFeedbackRtp, TlleiAndEcnFields)
{
	RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpTlleiItem> tllei(1u, 2u);

	tllei.AddItem(new RTC::RTCP::FeedbackRtpTlleiItem(500u, 0xF00Fu));

	const Bytes tlleiBytes = RtcpTest::Serialize(tllei);

	// 500 is 0x01F4, and the 4-byte item is the packet ID followed by the bitmask, big-endian.
	EXPECT_EQ(tlleiBytes, RtcpTest::Feedback(Rtpfb, 7u, { 0x01, 0xF4, 0xF0, 0x0F }));

	// This is one 20-byte ECN item. It holds a 32-bit sequence number and the ECT(0) and ECT(1)
	// counters in 32 bits each. Then come the ECN-CE, not-ECT, lost and duplicated counts in 16
	// bits each.
	const Bytes ecnBytes = RtcpTest::Feedback(
		Rtpfb, 8u, { 0, 1, 0, 2, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 4, 0, 5, 0, 6, 0x80, 0 });
	const auto ecn =
		parse<RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpEcnItem>>(ecnBytes);

	ASSERT_NE(ecn, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*ecn), 1u);

	const auto* item = *ecn->Begin();

	EXPECT_EQ(item->GetSequenceNumber(), 0x00010002u);
	EXPECT_EQ(item->GetEct0Counter(), 3u);
	EXPECT_EQ(item->GetEct1Counter(), 0xFFFFFFFFu);
	EXPECT_EQ(item->GetEcnCeCounter(), 4u);
	EXPECT_EQ(item->GetNotEctCounter(), 5u);
	EXPECT_EQ(item->GetLostPackets(), 6u);
	EXPECT_EQ(item->GetDuplicatedPackets(), 0x8000u);
}

TEST(RtcpFeedbackRtp, SrReqIsTheFeedbackHeaderAlone)
{
	RTC::RTCP::FeedbackRtpSrReqPacket packet(0x01010101u, 0x02020202u);

	const Bytes bytes = RtcpTest::Serialize(packet);

	// 0x85 is FMT 5, and length 2 means 12 bytes: the sender and media SSRCs with no FCI.
	EXPECT_EQ(bytes, (Bytes { 0x85, 0xCD, 0x00, 0x02, 1, 1, 1, 1, 2, 2, 2, 2 }));

	const auto parsed = parse<RTC::RTCP::FeedbackRtpSrReqPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetSenderSsrc(), 0x01010101u);
}

TEST(RtcpFeedbackRtp, DispatchRejectsShortAndUnknownMessages)
{
	// 8 bytes cannot hold the 12-byte header. FMT 2 is unassigned and logs a warning. FMTs 6, 9
	// and 31 are recognised but have no parser, so they return null without a warning.
	const struct
	{
		const char* name;
		Bytes bytes;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "8 bytes",
			{ 0x81, 205, 0, 1, 0, 0, 0, 1 },
			{ "WRTC::RTCP::Feedback::Parse() | not enough space for Feedback packet, discarded" } },
		{ "unassigned FMT 2",
			RtcpTest::Feedback(Rtpfb, 2u, {}),
			{ "WRTC::RTCP::Feedback::Parse() | unknown RTCP RTP Feedback message type [packetType:2]" } },
		{ "RAMS is known but not parsed", RtcpTest::Feedback(Rtpfb, 6u, {}), {} },
		{ "PS is known but not parsed", RtcpTest::Feedback(Rtpfb, 9u, {}), {} },
		{ "EXT is known but not parsed", RtcpTest::Feedback(Rtpfb, 31u, {}), {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;

		EXPECT_EQ(
			RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::Parse(c.bytes.data(), c.bytes.size()),
			nullptr);
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}
}

TEST(RtcpFeedbackRtp, ItemsPacketWarningsNameTheFeedbackKind)
{
	// Shorter than the feedback header, given to each kind's items parser.
	const Bytes bytes { 0x81, 205, 0, 1, 0, 0, 0, 1 };
	// Each items parser logs under its own feedback kind, Rtp or Ps, followed by the same text.
	const std::string text { "() | not enough space for Feedback packet, discarded" };

	{
		RtcpTest::RtcpLog log;

		EXPECT_EQ(NackPacket::Parse(bytes.data(), bytes.size()), nullptr);
		EXPECT_EQ(
			log.Lines('W'), (std::vector<std::string> { "WRTC::RTCP::FeedbackRtp::Parse" + text }));
	}
	{
		RtcpTest::RtcpLog log;

		EXPECT_EQ(
			RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem>::Parse(
				bytes.data(), bytes.size()),
			nullptr);
		EXPECT_EQ(
			log.Lines('W'), (std::vector<std::string> { "WRTC::RTCP::FeedbackPs::Parse" + text }));
	}
}
