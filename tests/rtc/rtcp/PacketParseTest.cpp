/*
 * Feeds hand-built datagrams to RTC::RTCP::Packet::Parse and checks both the chain of packets it
 * returns and the warnings it logs. PacketList owns the returned head and frees the chain by
 * following GetNext, so each case releases its packets even when an expectation fails. describe
 * turns the chain into type names and appends the feedback message type for PSFB and RTPFB.
 * senderReport, receiverReport and feedbackOfEveryKind produce wire bytes, and concat joins them
 * into one datagram. The first test runs a table of malformed and mixed inputs; the second checks
 * how the report blocks of an SR are split out and that packets point into the input buffer.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// Deletes every packet of a parsed list.
	struct PacketList
	{
		explicit PacketList(RTC::RTCP::Packet* first) : head(first) {}
		~PacketList()
		{
			// A null head, as on empty input, skips the loop entirely.
			for (auto* packet = this->head; packet;)
			{
				// The link is read before delete because it lives inside the packet being freed.
				auto* next = packet->GetNext();

				delete packet;
				packet = next;
			}
		}

		// Copies are deleted because two owners would each delete the same chain.
		PacketList(const PacketList&) = delete;
		PacketList& operator=(const PacketList&) = delete;

		RTC::RTCP::Packet* head;
	};

	// "SR", "RR", "PSFB PLI", "RTPFB NACK" ... per packet of the list.
	std::vector<std::string> describe(const RTC::RTCP::Packet* head)
	{
		std::vector<std::string> names;

		for (const auto* packet = head; packet; packet = packet->GetNext())
		{
			std::string name = RTC::RTCP::Packet::TypeToString(packet->GetType());

			// For feedback packets the header's count field holds the FMT, so GetCount is cast to
			// the message type to name it.
			if (packet->GetType() == RTC::RTCP::Type::PSFB)
			{
				name += " " + RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>::MessageTypeToString(
												static_cast<RTC::RTCP::FeedbackPs::MessageType>(packet->GetCount()));
			}
			else if (packet->GetType() == RTC::RTCP::Type::RTPFB)
			{
				name += " " + RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::MessageTypeToString(
												static_cast<RTC::RTCP::FeedbackRtp::MessageType>(packet->GetCount()));
			}

			names.push_back(name);
		}

		return names;
	}

	Bytes concat(const std::vector<Bytes>& parts)
	{
		Bytes bytes;

		for (const auto& part : parts)
		{
			bytes.insert(bytes.end(), part.begin(), part.end());
		}

		return bytes;
	}

	// An SR from 0x11111111 with `blocks` report blocks about 0xB0000001 on.
	Bytes senderReport(uint8_t blocks)
	{
		// The body starts with 24 bytes: the sender SSRC at offset 0, then 20 zero bytes of sender
		// information, then one 24-byte block per report whose first word is the block SSRC. For
		// example, blocks = 2 gives a 72-byte body, which is 76 bytes on the wire with the 4-byte
		// header.
		Bytes body(24u + 24u * blocks, 0u);

		Utils::BigEndian::Write32(body.data(), 0u, 0x11111111u);

		for (uint8_t i = 0u; i < blocks; ++i)
		{
			Utils::BigEndian::Write32(body.data(), 24u + 24u * i, 0xB0000001u + i);
		}

		return RtcpTest::Packet(200u, blocks, body);
	}

	Bytes receiverReport()
	{
		Bytes body(28u, 0u);

		// This is the low byte of the first word, so the sender SSRC is 5 and the single 24-byte
		// report block stays zero; the packet is 32 bytes in all.
		body[3] = 5u;

		return RtcpTest::Packet(201u, 1u, body);
	}

	Bytes serialize(RTC::RTCP::Packet& packet)
	{
		return RtcpTest::Serialize(packet);
	}

	Bytes feedbackOfEveryKind()
	{
		// The packets live on the stack and only their serialized bytes leave the function, so the
		// returned datagram does not depend on them.
		RTC::RTCP::FeedbackPsPliPacket pli(1u, 2u);
		RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem> fir(1u, 0u);
		RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem> nack(0u, 2u);
		RTC::RTCP::FeedbackPsRembPacket remb(0u, 0u);
		RTC::RTCP::FeedbackRtpTransportPacket transport(0u, 2u);
		RTC::RTCP::ByePacket bye;

		fir.AddItem(new RTC::RTCP::FeedbackPsFirItem(2u, 1u));
		nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(10u, 0u));
		remb.SetBitrate(300000u);
		transport.SetBase(1u, 1000u);
		transport.AddPacket(1u, 1000u, 1292u);
		bye.AddSsrc(2u);

		return concat({ receiverReport(), serialize(pli), serialize(fir), serialize(nack),
										serialize(remb), serialize(transport), serialize(bye) });
	}
} // namespace

TEST(RtcpPacketParse, WalkStopsAtTheFirstBadPacket)
{
	// Each logged warning begins with W and the name of the logging function, so the expected
	// lines are built from these prefixes.
	const std::string walk { "WRTC::RTCP::Packet::Parse() | " };
	const std::string feedback { "WRTC::RTCP::Feedback::Parse() | " };
	const std::string notRtcp { walk + "data is not a RTCP packet" };
	const Bytes app = RtcpTest::Packet(204u, 0u, { 0, 0, 0, 1, 't', 'e', 's', 't' });
	// With no blocks this SR is 28 bytes: the 4-byte header plus a 24-byte body.
	Bytes pastTheEnd = senderReport(0u);

	// Announces 32 bytes; 28 are there.
	pastTheEnd[3] = 7u;

	// The walk stops at the first packet that fails. In "SR with blocks, APP, RR" the RR listed is
	// the one made from the SR's two blocks, and the trailing RR is never reached. In "an unknown
	// type" only the first RR survives. Two bytes after a packet are too few for a header and give
	// the not-RTCP warning.
	const struct
	{
		const char* name;
		Bytes bytes;
		std::vector<std::string> packets;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "empty", {}, {}, {} },
		{ "1 byte", { 0x80 }, {}, { notRtcp } },
		{ "3 bytes", { 0x80, 200, 0 }, {}, { notRtcp } },
		{ "version 1", { 0x40, 200, 0, 0 }, {}, { notRtcp } },
		{ "an RTP header", { 0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 }, {}, { notRtcp } },
		{ "SR with blocks, APP, RR",
			concat({ senderReport(2u), app, receiverReport() }),
			{ "SR", "RR" },
			{ walk + "error parsing APP Packet" } },
		{ "PSFB ROI is not parsed",
			RtcpTest::Feedback(206u, 9u, {}),
			{},
			{ walk + "error parsing PSFB ROI Packet" } },
		{ "RTPFB of unassigned FMT 2",
			concat({ receiverReport(), RtcpTest::Feedback(205u, 2u, {}) }),
			{ "RR" },
			{ feedback + "unknown RTCP RTP Feedback message type [packetType:2]",
				walk + "error parsing RTPFB UNKNOWN Packet" } },
		{ "PSFB of unassigned FMT 12",
			RtcpTest::Feedback(206u, 12u, {}),
			{},
			{ feedback + "unknown RTCP PS Feedback message type [packetType:12]",
				walk + "error parsing PSFB UNKNOWN Packet" } },
		{ "feedback shorter than its header",
			RtcpTest::Packet(205u, 1u, { 0, 0, 0, 1 }),
			{},
			{ feedback + "not enough space for Feedback packet, discarded",
				walk + "error parsing RTPFB NACK Packet" } },
		{ "a length past the datagram",
			concat({ receiverReport(), pastTheEnd }),
			{ "RR" },
			{ walk + "packet length exceeds remaining data [len:28, packet len:32]" } },
		{ "an unknown type in the RTCP range",
			concat({ receiverReport(), RtcpTest::Packet(195u, 0u, { 0, 0, 0, 0 }), receiverReport() }),
			{ "RR" },
			{ walk + "unknown RTCP packet type [packetType:195]",
				walk + "error parsing UNKNOWN Packet" } },
		{ "2 bytes after a packet",
			concat({ receiverReport(), { 0x80, 201 } }),
			{ "RR" },
			{ notRtcp } },
		{ "feedback whose own parse fails",
			concat({ senderReport(0u),
							 RtcpTest::Feedback(205u, 15u, { 0, 1, 0, 5, 0, 0, 0, 0, 0, 4, 0, 0 }) }),
			{ "SR" },
			{ "WRTC::RTCP::FeedbackRtpTransport::FeedbackRtpTransportPacket() | provided packet status "
				"count does not match with content",
				walk + "error parsing RTPFB TCC Packet" } },
		{ "feedback of every kind",
			feedbackOfEveryKind(),
			{ "RR", "PSFB PLI", "PSFB FIR", "RTPFB NACK", "PSFB AFB", "RTPFB TCC", "BYE" },
			{} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		// Parse may return null, which PacketList holds without harm.
		const PacketList list(RTC::RTCP::Packet::Parse(c.bytes.data(), c.bytes.size()));

		EXPECT_EQ(describe(list.head), c.packets);
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}
}

TEST(RtcpPacketParse, ReportBlocksOfAnSrBecomeAnRrPacket)
{
	const Bytes bytes = concat({ senderReport(2u), receiverReport() });
	const PacketList list(RTC::RTCP::Packet::Parse(bytes.data(), bytes.size()));

	// The SR is followed in the chain by an RR holding its two blocks, and then by the datagram's
	// own RR.
	ASSERT_EQ(describe(list.head), (std::vector<std::string> { "SR", "RR", "RR" }));

	// The split-out RR takes its sender SSRC from the SR, and its blocks keep their order.
	const auto* blocks = dynamic_cast<const RTC::RTCP::ReceiverReportPacket*>(list.head->GetNext());

	ASSERT_NE(blocks, nullptr);
	EXPECT_EQ(blocks->GetSsrc(), 0x11111111u);
	ASSERT_EQ(RtcpTest::ItemCount(*blocks), 2u);
	EXPECT_EQ(blocks->Begin()[0]->GetSsrc(), 0xB0000001u);
	EXPECT_EQ(blocks->Begin()[1]->GetSsrc(), 0xB0000002u);

	// Every packet reads the datagram in place.
	EXPECT_EQ(list.head->GetData(), bytes.data());
	// The datagram's RR starts at 76 = 4 header + 24 body + 2 × 24 blocks of the SR.
	EXPECT_EQ(list.head->GetNext()->GetNext()->GetData(), bytes.data() + 76);
}
