/*
 * Tests payload-specific RTCP feedback packets (type 206). Each item kind is built and serialized
 * to known bytes, then parsed back through the feedback dispatch to its concrete packet type. Item
 * lists are read while whole items fit. An item found invalid ends the list with a warning. A
 * length that promises more than the buffer holds either ends the list or refuses the packet. The
 * last test pins the name given to each FMT value for FeedbackPs and FeedbackRtp.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsSliItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	constexpr uint8_t Psfb { 206u };

	using FirPacket = RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem>;
	using RpsiPacket = RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsRpsiItem>;
	using VbcmPacket = RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsVbcmItem>;

	// Parses through the dispatch of the feedback instance.
	template <typename T>
	std::unique_ptr<T> parse(const Bytes& bytes)
	{
		return RtcpTest::ParseAs<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>, T>(bytes);
	}

	// Passing a temporary buffer is refused at compile time. It would be destroyed at the end of
	// the call's full expression while the parsed packet may still read it.
	template <typename T>
	std::unique_ptr<T> parse(Bytes&& bytes) = delete;
} // namespace

TEST(RtcpFeedbackPs, FirGoldenBytes)
{
	FirPacket packet(0x01020304u, 0x0A0B0C0Du);

	packet.AddItem(new RTC::RTCP::FeedbackPsFirItem(0xCAFEBABEu, 7u));

	const Bytes bytes = RtcpTest::Serialize(packet);

	// 0x84 is version 2 with FMT 4, 0xCE is 206, and a length field of 4 means 5 words: 12 bytes
	// of header and SSRCs plus one 8-byte item.
	EXPECT_EQ(bytes, (Bytes { 0x84, 0xCE, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B,
														0x0C, 0x0D, 0xCA, 0xFE, 0xBA, 0xBE, 0x07, 0x00, 0x00, 0x00 }));

	const auto parsed = parse<FirPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetSenderSsrc(), 0x01020304u);
	EXPECT_EQ(parsed->GetMediaSsrc(), 0x0A0B0C0Du);
	ASSERT_EQ(RtcpTest::ItemCount(*parsed), 1u);
	EXPECT_EQ((*parsed->Begin())->GetSsrc(), 0xCAFEBABEu);
	EXPECT_EQ((*parsed->Begin())->GetSequenceNumber(), 7u);
}

TEST(RtcpFeedbackPs, ItemsAreReadWhileWholeOnesFit)
{
	const Bytes fir { 0, 0, 0, 5, 9, 0, 0, 0 };
	// The FCI is read in 8-byte FIR items. Four bytes left over are too few for an item and are
	// dropped without a warning, so the size counts 12 bytes plus 8 per item read.
	const struct
	{
		const char* name;
		Bytes fci;
		size_t items;
	} cases[] = {
		{ "header alone", {}, 0u },
		{ "one item", fir, 1u },
		{ "one item and 4 bytes left over", { 0, 0, 0, 5, 9, 0, 0, 0, 1, 2, 3, 4 }, 1u },
		{ "two items", { 0, 0, 0, 5, 9, 0, 0, 0, 0, 0, 0, 6, 10, 0, 0, 0 }, 2u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		const Bytes bytes = RtcpTest::Feedback(Psfb, 4u, c.fci);
		const auto packet = parse<FirPacket>(bytes);

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(RtcpTest::ItemCount(*packet), c.items);
		EXPECT_EQ(packet->GetSize(), 12u + 8u * c.items);
		EXPECT_TRUE(log.Lines('W').empty());
	}
}

TEST(RtcpFeedbackPs, RpsiRejectsPaddingThatIsNotWholeBytesOfTheBitString)
{
	const std::string fractional {
		"WRTC::RTCP::FeedbackPsRpsi::FeedbackPsRpsiItem() | invalid Rpsi packet with fractional "
		"padding bytes value"
	};
	const std::string tooMany {
		"WRTC::RTCP::FeedbackPsRpsi::FeedbackPsRpsiItem() | invalid Rpsi packet with too many "
		"padding bytes"
	};
	// Each RPSI item here is 8 bytes: padding bits, payload type, then 6 bytes of bit string.
	// Padding must be whole bytes and at most those 6. So 16 bits leave length 4, 48 leave 0, 3
	// bits are fractional, and 56 bits (7 bytes) are too many.
	const struct
	{
		const char* name;
		Bytes fci;
		std::vector<size_t> lengths;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "no padding", { 0, 96, 1, 2, 3, 4, 5, 6 }, { 6u }, {} },
		{ "two bytes of padding", { 16, 96, 1, 2, 3, 4, 0, 0 }, { 4u }, {} },
		{ "an empty bit string", { 48, 96, 0, 0, 0, 0, 0, 0 }, { 0u }, {} },
		{ "3 padding bits", { 3, 96, 1, 2, 3, 4, 5, 6 }, {}, { fractional } },
		{ "56 padding bits", { 56, 96, 0, 0, 0, 0, 0, 0 }, {}, { tooMany } },
		// A bad item ends the list: the good one after it is not read.
		{ "a bad item first",
			{ 9, 96, 0, 0, 0, 0, 0, 0, 0, 96, 1, 2, 3, 4, 5, 6 },
			{},
			{ fractional } },
		{ "a bad item second",
			{ 0, 96, 1, 2, 3, 4, 5, 6, 64, 96, 0, 0, 0, 0, 0, 0 },
			{ 6u },
			{ tooMany } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		const Bytes bytes = RtcpTest::Feedback(Psfb, 3u, c.fci);
		const auto packet = parse<RpsiPacket>(bytes);

		ASSERT_NE(packet, nullptr);

		std::vector<size_t> lengths;

		for (auto it = packet->Begin(); it != packet->End(); ++it)
		{
			lengths.push_back((*it)->GetLength());
			EXPECT_EQ((*it)->GetPayloadType(), 96u);
		}

		EXPECT_EQ(lengths, c.lengths);
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}
}

TEST(RtcpFeedbackPs, BuiltRpsiItemPadsItsBitString)
{
	const uint8_t bitString[] = { 0xAB, 0xCD, 0xEF };
	RpsiPacket packet(1u, 2u);

	packet.AddItem(new RTC::RTCP::FeedbackPsRpsiItem(127u, bitString, sizeof(bitString)));

	const Bytes bytes = RtcpTest::Serialize(packet);

	// Three bytes of bit string after the 2-byte head leave 3 bytes to fill the 8-byte item, so
	// the padding field says 24 bits; 0x83 carries FMT 3.
	EXPECT_EQ(bytes[0], 0x83u);
	EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()), (Bytes { 24, 127, 0xAB, 0xCD, 0xEF, 0, 0, 0 }));

	const auto parsed = parse<RpsiPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*parsed), 1u);
	// Parsing takes the 24 padding bits back off, returning only the 3 original bytes.
	EXPECT_EQ((*parsed->Begin())->GetLength(), 3u);
	EXPECT_EQ(
		Bytes((*parsed->Begin())->GetBitString(), (*parsed->Begin())->GetBitString() + 3),
		Bytes(bitString, bitString + 3));
}

TEST(RtcpFeedbackPs, SliFieldsAreBitFieldsOfOneWord)
{
	// first 0x1FFF, number 0x0001, picture id 0x2A.
	const uint32_t word = 0x1FFFu << 19 | 0x0001u << 6 | 0x2Au;
	Bytes fci(4u);

	Utils::BigEndian::Write32(fci.data(), 0u, word);

	const Bytes bytes = RtcpTest::Feedback(Psfb, 2u, fci);
	const auto packet = parse<RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsSliItem>>(bytes);

	ASSERT_NE(packet, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*packet), 1u);

	const auto* item = *packet->Begin();

	EXPECT_EQ(item->GetFirst(), 0x1FFFu);
	EXPECT_EQ(item->GetNumber(), 0x0001u);
	EXPECT_EQ(item->GetPictureId(), 0x2Au);
	// Serializing the parsed item must give back the same word, so no field spills into its
	// neighbour.
	EXPECT_EQ(RtcpTest::Serialize(*packet), bytes);
}

TEST(RtcpFeedbackPs, TstItemsKeepTheLowFiveBitsOfTheIndex)
{
	RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>> tstr(1u, 2u);
	RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>> tstn(1u, 2u);

	// Indexes 0xFF and 0x25 keep only their low 5 bits, 0x1F and 0x05. Byte 0x85 is FMT 5 for TSTR
	// and 0x86 is FMT 6 for TSTN.
	tstr.AddItem(new RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>(0x11223344u, 200u, 0xFFu));
	tstn.AddItem(new RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>(0x11223344u, 1u, 0x25u));

	const Bytes tstrBytes = RtcpTest::Serialize(tstr);
	const Bytes tstnBytes = RtcpTest::Serialize(tstn);

	EXPECT_EQ(tstrBytes[0], 0x85u);
	EXPECT_EQ(
		Bytes(tstrBytes.begin() + 12, tstrBytes.end()),
		(Bytes { 0x11, 0x22, 0x33, 0x44, 200, 0, 0, 0x1F }));
	EXPECT_EQ(tstnBytes[0], 0x86u);
	EXPECT_EQ(tstnBytes.back(), 0x05u);

	const auto parsed =
		parse<RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>>>(
			tstnBytes);

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*parsed), 1u);
	EXPECT_EQ((*parsed->Begin())->GetSsrc(), 0x11223344u);
	EXPECT_EQ((*parsed->Begin())->GetSequenceNumber(), 1u);
	EXPECT_EQ((*parsed->Begin())->GetIndex(), 5u);
}

TEST(RtcpFeedbackPs, VbcmValueIsPaddedAndMustLieInThePacket)
{
	const uint8_t value[] = { 'h', 'e', 'l', 'l', 'o' };
	VbcmPacket packet(1u, 2u);

	// Payload type 0xE0 comes out as 0x60, in both the serialized byte and the parsed value; its
	// top bit is not kept.
	packet.AddItem(new RTC::RTCP::FeedbackPsVbcmItem(0x0Au, 3u, 0xE0u, sizeof(value), value));

	const Bytes bytes = RtcpTest::Serialize(packet);

	// FMT 7; 8 fixed bytes, 5 of value, 3 of padding.
	EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes { 0x87, 206, 0x00, 0x06 }));
	EXPECT_EQ(
		Bytes(bytes.begin() + 12, bytes.end()),
		(Bytes { 0, 0, 0, 0x0A, 3, 0x60, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0 }));

	const auto parsed = parse<VbcmPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(RtcpTest::ItemCount(*parsed), 1u);

	const auto* item = *parsed->Begin();

	EXPECT_EQ(item->GetPayloadType(), 0x60u);
	EXPECT_EQ(item->GetLength(), 5u);
	EXPECT_EQ(std::string(item->GetValue(), item->GetValue() + item->GetLength()), "hello");

	// A length field beyond the packet ends the list instead of reading past it.
	RtcpTest::RtcpLog log;
	// The length field claims 9 value bytes, so the item would need 8 + 9, padded to 20 bytes, but
	// the FCI holds only 12. The packet parses with no items and the warning gives both sizes.
	const Bytes overlongBytes =
		RtcpTest::Feedback(Psfb, 7u, { 0, 0, 0, 0x0A, 3, 0x60, 0, 9, 1, 2, 3, 4 });
	const auto overlong = parse<VbcmPacket>(overlongBytes);

	ASSERT_NE(overlong, nullptr);
	EXPECT_EQ(RtcpTest::ItemCount(*overlong), 0u);
	EXPECT_EQ(
		log.Lines('W'),
		(std::vector<std::string> { "WRTC::RTCP::FeedbackPsVbcmItem::Parse() | VBCM value exceeds the "
																"packet, discarded [size:20, available:12]" }));
}

TEST(RtcpFeedbackPs, LeiItemIsOneSsrc)
{
	RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsLeiItem> packet(1u, 2u);

	packet.AddItem(new RTC::RTCP::FeedbackPsLeiItem(0xDEADBEEFu));
	packet.AddItem(new RTC::RTCP::FeedbackPsLeiItem(7u));

	const Bytes bytes = RtcpTest::Serialize(packet);

	// Each LEI item is a single 4-byte SSRC, so two items make an 8-byte FCI under FMT 8.
	EXPECT_EQ(bytes, RtcpTest::Feedback(Psfb, 8u, { 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 7 }));
}

TEST(RtcpFeedbackPs, PliIsTheFeedbackHeaderAlone)
{
	RTC::RTCP::FeedbackPsPliPacket packet(0u, 0x12345678u);

	const Bytes bytes = RtcpTest::Serialize(packet);

	// 0x81 is FMT 1 with length 2: just 12 bytes of header and two SSRCs, with no FCI.
	EXPECT_EQ(bytes, (Bytes { 0x81, 0xCE, 0x00, 0x02, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78 }));

	const auto parsed = parse<RTC::RTCP::FeedbackPsPliPacket>(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetMessageType(), RTC::RTCP::FeedbackPs::MessageType::PLI);
	EXPECT_EQ(parsed->GetMediaSsrc(), 0x12345678u);
	EXPECT_EQ(
		RtcpTest::DumpLines(*parsed),
		(std::vector<std::string> { "X<FeedbackPsPliPacket>", "X  sender ssrc: 0",
																"X  media ssrc: 305419896", "X  size: 12",
																"X</FeedbackPsPliPacket>" }));
}

TEST(RtcpFeedbackPs, AfbKeepsItsFciAsBytes)
{
	const Bytes fci { 'g', 'o', 'o', 'g', 1, 2, 3, 4 };
	const Bytes bytes = RtcpTest::Feedback(Psfb, 15u, fci);
	// FMT 15 with an FCI whose application is not recognised: the packet keeps its 8 FCI bytes as
	// they are, 12 + 8 = 20 in all, and serializes them back unchanged.
	const auto packet = parse<RTC::RTCP::FeedbackPsAfbPacket>(bytes);

	ASSERT_NE(packet, nullptr);
	EXPECT_EQ(packet->GetApplication(), RTC::RTCP::FeedbackPsAfbPacket::Application::UNKNOWN);
	EXPECT_EQ(packet->GetFciSize(), 8u);
	EXPECT_EQ(packet->GetSize(), 20u);
	EXPECT_EQ(RtcpTest::Serialize(*packet), bytes);

	// Given fewer bytes than its length field announces.
	RtcpTest::RtcpLog log;

	// Called directly with 4 bytes fewer than the length field announces, Parse returns null and
	// warns.
	EXPECT_EQ(RTC::RTCP::FeedbackPsAfbPacket::Parse(bytes.data(), bytes.size() - 4u), nullptr);
	EXPECT_EQ(
		log.Lines('W'),
		(std::vector<std::string> { "WRTC::RTCP::FeedbackPsAfb::Parse() | packet announced length "
																"exceeds the available buffer length, discarded" }));
}

TEST(RtcpFeedbackPs, MessageTypeNames)
{
	using Ps = RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>;
	using Rtp = RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>;
	// Each FMT value maps to a name for both feedback kinds. Values with no name for a kind, such
	// as 0, 10, or 2 for FeedbackRtp, give UNKNOWN.
	const struct
	{
		uint8_t fmt;
		const char* ps;
		const char* rtp;
	} cases[] = {
		{ 0, "UNKNOWN", "UNKNOWN" }, { 1, "PLI", "NACK" },         { 2, "SLI", "UNKNOWN" },
		{ 3, "RPSI", "TMMBR" },      { 4, "FIR", "TMMBN" },        { 5, "TSTR", "SR_REQ" },
		{ 6, "TSTN", "RAMS" },       { 7, "VBCM", "TLLEI" },       { 8, "PSLEI", "ECN" },
		{ 9, "ROI", "PS" },          { 10, "UNKNOWN", "UNKNOWN" }, { 15, "AFB", "TCC" },
		{ 31, "EXT", "EXT" },
	};

	for (const auto& c : cases)
	{
		// int { c.fmt } makes the trace print the number rather than a character.
		SCOPED_TRACE(int { c.fmt });

		EXPECT_EQ(
			Ps::MessageTypeToString(static_cast<RTC::RTCP::FeedbackPs::MessageType>(c.fmt)), c.ps);
		EXPECT_EQ(
			Rtp::MessageTypeToString(static_cast<RTC::RTCP::FeedbackRtp::MessageType>(c.fmt)), c.rtp);
	}
}
