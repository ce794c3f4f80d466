// Every packet type built here, serialized, parsed back and serialized again
// gives the same bytes and the same dump (which shows every field).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpSrReqPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SdesPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	using Build = std::function<RTC::RTCP::Packet*()>;
	using Parse = std::function<RTC::RTCP::Packet*(const uint8_t*, size_t)>;

	// Fields with all bits, or only the top bit, set check that unsigned 32-bit values pass
	// through unchanged.
	RTC::RTCP::Packet* senderReportPacket()
	{
		auto* packet = new RTC::RTCP::SenderReportPacket();
		auto* report = new RTC::RTCP::SenderReport();

		report->SetSsrc(0xFEDCBA98u);
		report->SetNtpSec(0xE9000001u);
		report->SetNtpFrac(0x7FFFFFFFu);
		report->SetRtpTs(0xFFFFFFFFu);
		report->SetPacketCount(123456u);
		report->SetOctetCount(0x80000000u);
		packet->AddReport(report);

		return packet;
	}

	// Every field varies with the index n, so a report that is shifted, swapped or dropped changes
	// the dump.
	RTC::RTCP::Packet* receiverReportPacket(size_t count)
	{
		auto* packet = new RTC::RTCP::ReceiverReportPacket();

		packet->SetSsrc(0x01020304u);

		for (size_t i = 0u; i < count; ++i)
		{
			auto* report = new RTC::RTCP::ReceiverReport();
			const auto n = static_cast<uint32_t>(i);

			report->SetSsrc(0xA0000000u + n);
			report->SetFractionLost(static_cast<uint8_t>(255u - n));
			// Negative, zero and the extremes of 24 bits.
			report->SetTotalLost(i % 3u == 0u ? -1 : (i % 3u == 1u ? 8388607 : -8388608));
			report->SetLastSeq(0x0001FFFFu + n);
			report->SetJitter(0xFFFFFFFFu - n);
			report->SetLastSenderReport(0x12345678u);
			// DLSR runs from 0 for the first report to 65536 × 30 for the thirty-first.
			report->SetDelaySinceLastSenderReport(65536u * n);
			packet->AddReport(report);
		}

		return packet;
	}

	RTC::RTCP::Packet* sdesPacket()
	{
		auto* packet = new RTC::RTCP::SdesPacket();
		// 255 is the largest length a one-byte SDES item length can carry.
		const std::string cname(255u, 'n');

		for (uint32_t ssrc = 1u; ssrc <= 4u; ++ssrc)
		{
			auto* chunk = new RTC::RTCP::SdesChunk(ssrc);
			// Values of 0 to 3 bytes end a chunk at every offset within a word.
			const std::string value(ssrc - 1u, 'v');

			chunk->AddItem(
				new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, value.size(), value.data()));
			packet->AddChunk(chunk);
		}

		// This chunk mixes a maximal CNAME with TOOL and PRIV items, and the next chunk carries no
		// items at all.
		auto* chunk = new RTC::RTCP::SdesChunk(5u);

		chunk->AddItem(
			new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, cname.size(), cname.data()));
		chunk->AddItem(new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::TOOL, 5u, "tool!"));
		chunk->AddItem(new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::PRIV, 1u, "p"));
		packet->AddChunk(chunk);
		packet->AddChunk(new RTC::RTCP::SdesChunk(6u));

		return packet;
	}

	RTC::RTCP::Packet* byePacket(std::vector<uint32_t> ssrcs, const std::string& reason)
	{
		auto* packet = new RTC::RTCP::ByePacket();

		for (const auto ssrc : ssrcs)
		{
			packet->AddSsrc(ssrc);
		}

		packet->SetReason(reason);

		return packet;
	}

	// The XR holds an RRT, a DLRR with three entries, then an empty DLRR and a default RRT, so
	// empty sub-blocks are round-tripped as well.
	RTC::RTCP::Packet* extendedReportPacket()
	{
		auto* packet = new RTC::RTCP::ExtendedReportPacket();
		auto* rrt = new RTC::RTCP::ReceiverReferenceTime();
		auto* dlrr = new RTC::RTCP::DelaySinceLastRr();

		packet->SetSsrc(0x55667788u);
		rrt->SetNtpSec(0xE9000002u);
		rrt->SetNtpFrac(0x00000001u);

		for (uint32_t i = 1u; i <= 3u; ++i)
		{
			auto* info = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

			info->SetSsrc(i);
			info->SetLastReceiverReport(0xFFFF0000u + i);
			info->SetDelaySinceLastReceiverReport(0x10000u * i);
			dlrr->AddSsrcInfo(info);
		}

		packet->AddReport(rrt);
		packet->AddReport(dlrr);
		packet->AddReport(new RTC::RTCP::DelaySinceLastRr());
		packet->AddReport(new RTC::RTCP::ReceiverReferenceTime());

		return packet;
	}

	// ReceiverReportPacket::Parse is called elsewhere both with and without an offset, and a
	// default argument does not carry into a std::function, so a lambda supplies the two-argument
	// form.
	const Parse parseReceiverReports = [](const uint8_t* data, size_t len)
	{ return RTC::RTCP::ReceiverReportPacket::Parse(data, len); };
	// One parser per feedback family serves every PSFB or RTPFB case; it picks the concrete packet
	// from the header's FMT.
	const Parse parsePsfb = RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>::Parse;
	const Parse parseRtpfb = RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::Parse;

	// A feedback packet of Item, with the items made by `make` for 1 to `count`.
	template <typename T, typename Item, typename Make>
	RTC::RTCP::Packet* itemsPacket(uint32_t count, Make make)
	{
		auto* packet = new RTC::RTCP::FeedbackItemsPacket<T, Item>(0xFEEDFACEu, 0x0BADF00Du);

		// Items are numbered from 1, so make never sees 0 and each item's fields differ.
		for (uint32_t i = 1u; i <= count; ++i)
		{
			packet->AddItem(make(i));
		}

		return packet;
	}

	template <typename Tmmb>
	RTC::RTCP::Packet* tmmbPacket()
	{
		return itemsPacket<RTC::RTCP::FeedbackRtp, RTC::RTCP::FeedbackRtpTmmbItem<Tmmb>>(
			3u,
			[](uint32_t i)
			{
				// For i = 1, 2 and 3 the bitrate is 0x1FFFF shifted by 10, 20 and 30 bits, so only
				// the shift changes from item to item.
				auto* item = new RTC::RTCP::FeedbackRtpTmmbItem<Tmmb>();

				item->SetSsrc(i);
				// Exact in 17 bits of mantissa.
				item->SetBitrate(uint64_t { 0x1FFFFu } << (10u * i));
				item->SetOverhead(static_cast<uint16_t>(0x100u + i));

				return item;
			});
	}

	RTC::RTCP::Packet* rembPacket()
	{
		auto* packet = new RTC::RTCP::FeedbackPsRembPacket(0u, 0u);

		// 0x3FFFF fills the 18-bit REMB mantissa, so this value shifted by 20 is carried without
		// rounding.
		packet->SetBitrate(uint64_t { 0x3FFFFu } << 20u);
		// The SSRC list includes all ones and keeps its order through the round trip.
		packet->SetSsrcs({ 1u, 0xFFFFFFFFu, 3u });

		return packet;
	}
} // namespace

TEST(RtcpRoundTrip, EveryPacketType)
{
	const struct
	{
		const char* name;
		Build build;
		Parse parse;
	} cases[] = {
		{ "SR", senderReportPacket, RTC::RTCP::SenderReportPacket::Parse },
		{ "RR with 31 reports", []() { return receiverReportPacket(31u); }, parseReceiverReports },
		{ "SDES", sdesPacket, RTC::RTCP::SdesPacket::Parse },
		{ "BYE",
			[]() {
				return byePacket({ 1u, 0xFFFFFFFFu }, "shutting down");
			},
			RTC::RTCP::ByePacket::Parse },
		{ "BYE without reason", []() { return byePacket({ 9u }, ""); }, RTC::RTCP::ByePacket::Parse },
		{ "BYE with a 255-byte reason", []() { return byePacket({}, std::string(255u, 'z')); },
			RTC::RTCP::ByePacket::Parse },
		{ "XR", extendedReportPacket, RTC::RTCP::ExtendedReportPacket::Parse },
		{ "PLI", []() -> RTC::RTCP::Packet* { return new RTC::RTCP::FeedbackPsPliPacket(1u, 2u); },
			parsePsfb },
		{ "FIR",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsFirItem>(
					2u, [](uint32_t i)
					{ return new RTC::RTCP::FeedbackPsFirItem(i, static_cast<uint8_t>(250u + i)); });
			},
			parsePsfb },
		{ "RPSI",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsRpsiItem>(
					2u,
					[](uint32_t i)
					{
						const uint8_t bits[] = { 1, 2, 3, 4, 5, 6 };

						// The length argument grows with i (2, then 4) over the same six-byte
						// array.
						return new RTC::RTCP::FeedbackPsRpsiItem(static_cast<uint8_t>(i), bits, 2u * i);
					});
			},
			parsePsfb },
		{ "TSTR",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>>(
					2u,
					[](uint32_t i)
					{
						return new RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>(
							i, static_cast<uint8_t>(i), static_cast<uint8_t>(30u + i));
					});
			},
			parsePsfb },
		{ "TSTN",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>>(
					1u,
					[](uint32_t i) { return new RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>(i, 0u, 0u); });
			},
			parsePsfb },
		{ "VBCM",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsVbcmItem>(
					4u,
					[](uint32_t i)
					{
						const uint8_t value[] = { 9, 8, 7, 6 };

						// Values of 1 to 4 bytes end at every offset within a word.
						return new RTC::RTCP::FeedbackPsVbcmItem(
							i, static_cast<uint8_t>(i), 127u, static_cast<uint16_t>(i), value);
					});
			},
			parsePsfb },
		{ "PSLEI",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackPs, RTC::RTCP::FeedbackPsLeiItem>(
					3u, [](uint32_t i) { return new RTC::RTCP::FeedbackPsLeiItem(i); });
			},
			parsePsfb },
		{ "REMB", rembPacket, parsePsfb },
		{ "NACK",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackRtp, RTC::RTCP::FeedbackRtpNackItem>(
					3u,
					[](uint32_t i)
					{
						// The uint16 casts wrap: i = 1, 2, 3 give PIDs 65535, 0, 1 and masks
						// 0x8001, 0x0002, 0x8003.
						return new RTC::RTCP::FeedbackRtpNackItem(
							static_cast<uint16_t>(65534u + i), static_cast<uint16_t>(0x8001u * i));
					});
			},
			parseRtpfb },
		{ "TMMBR", tmmbPacket<RTC::RTCP::FeedbackRtpTmmbr>, parseRtpfb },
		{ "TMMBN", tmmbPacket<RTC::RTCP::FeedbackRtpTmmbn>, parseRtpfb },
		{ "SR_REQ",
			[]() -> RTC::RTCP::Packet* { return new RTC::RTCP::FeedbackRtpSrReqPacket(1u, 2u); },
			parseRtpfb },
		{ "TLLEI",
			[]()
			{
				return itemsPacket<RTC::RTCP::FeedbackRtp, RTC::RTCP::FeedbackRtpTlleiItem>(
					2u, [](uint32_t i)
					{ return new RTC::RTCP::FeedbackRtpTlleiItem(static_cast<uint16_t>(i), 0xFFFFu); });
			},
			parseRtpfb },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// The steps run build, serialize, parse, serialize. bytes is declared before parsed, so it
		// is destroyed after it; parsed reads the buffer in place and needs it alive.
		std::unique_ptr<RTC::RTCP::Packet> built(c.build());
		const Bytes bytes = RtcpTest::Serialize(*built);
		std::unique_ptr<RTC::RTCP::Packet> parsed(c.parse(bytes.data(), bytes.size()));

		ASSERT_NE(parsed, nullptr);
		EXPECT_EQ(parsed->GetType(), built->GetType());
		EXPECT_EQ(parsed->GetCount(), built->GetCount());
		EXPECT_EQ(parsed->GetData(), bytes.data());
		EXPECT_EQ(RtcpTest::DumpLines(*parsed), RtcpTest::DumpLines(*built));
		// Exactly one header shows that each case, including 31 reports, fits in a single packet.
		EXPECT_EQ(RtcpTest::WalkHeaders(bytes).size(), 1u);
		// Serializing the parsed packet must reproduce the original bytes exactly.
		EXPECT_EQ(RtcpTest::Serialize(*parsed), bytes);
	}
}
