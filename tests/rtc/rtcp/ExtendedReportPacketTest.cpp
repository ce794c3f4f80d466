/*
 * Tests parsing, building, serializing and dumping of RTCP XR packets made of RRT and DLRR blocks.
 * Byte strings are assembled from block helpers and wrapped by xrBytes in a header whose length
 * field matches them. describe reduces a parsed packet to one label per block, so each case can
 * state which blocks survived. Parsing keeps the blocks read before any trouble, reports the size
 * of what it kept, and logs a warning for a block cut short.
 */
#include "rtc/rtcp/ExtendedReportPacket.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// Block type 4 with a length of 2 words, then the NTP seconds 0xE9000001 and fraction
	// 0x80000000 that BuiltBlocksSerialize sets.
	const Bytes rrtBlock = { 4, 0, 0, 2, 0xE9, 0, 0, 1, 0x80, 0, 0, 0 };
	// Block type 7 has no parser, so meeting it ends the walk over the blocks.
	const Bytes unknownBlock = { 7, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD };

	// A DLRR block whose length field says `words`, followed by `infos` whole
	// sub-blocks (SSRC 1, 2, ...) and `extra` further bytes.
	Bytes dlrrBlock(uint16_t words, size_t infos, size_t extra = 0u)
	{
		// Type 5 and a reserved byte; the length is written separately so a case can announce more
		// or fewer words than the sub-blocks it carries.
		Bytes bytes = { 5, 0, 0, 0 };

		Utils::BigEndian::Write16(bytes.data(), 2, words);

		for (size_t i = 0u; i < infos; ++i)
		{
			Bytes info(12u, 0u);

			Utils::BigEndian::Write32(info.data(), 0, static_cast<uint32_t>(i + 1u));
			// Each sub-block is 12 bytes: SSRC i + 1, last RR 0x00018000 and delay 0x00008000.
			Utils::BigEndian::Write32(info.data(), 4, 0x00018000u);
			Utils::BigEndian::Write32(info.data(), 8, 0x00008000u);
			bytes.insert(bytes.end(), info.begin(), info.end());
		}

		bytes.insert(bytes.end(), extra, 0u);

		return bytes;
	}

	Bytes xrBytes(const std::vector<Bytes>& blocks)
	{
		Bytes bytes = { 0x80, 207, 0, 0, 0, 0, 0x12, 0x34 };

		for (const auto& block : blocks)
		{
			bytes.insert(bytes.end(), block.begin(), block.end());
		}

		// The length field counts 32-bit words minus one, so a packet with no blocks is 8 bytes
		// with length 1.
		Utils::BigEndian::Write16(bytes.data(), 2, static_cast<uint16_t>(bytes.size() / 4u - 1u));

		return bytes;
	}

	// "RRT", "DLRR(n)" for each block of the packet.
	std::vector<std::string> describe(const RTC::RTCP::ExtendedReportPacket& packet)
	{
		std::vector<std::string> blocks;

		for (auto it = packet.Begin(); it != packet.End(); ++it)
		{
			if ((*it)->GetType() == RTC::RTCP::ExtendedReportBlock::Type::RRT)
			{
				blocks.emplace_back("RRT");
			}
			else
			{
				// A parsed packet holds only RRT and DLRR blocks, since an unknown type ends the
				// walk, so every other block can be cast to DelaySinceLastRr.
				const auto* dlrr = static_cast<const RTC::RTCP::DelaySinceLastRr*>(*it);

				blocks.push_back("DLRR(" + std::to_string(dlrr->End() - dlrr->Begin()) + ")");
			}
		}

		return blocks;
	}
} // namespace

TEST(RtcpExtendedReport, Parse)
{
	const std::string dlrrWarning =
		"WRTC::RTCP::XrDelaySinceLastRr::Parse() | not enough space for a extended DSLR sub-block, "
		"sub-block discarded";

	// A DLRR length of 4 words holds one whole sub-block plus a word that is dropped without a
	// warning. A length of 9 words with only 5 present keeps its one whole sub-block and warns.
	// Sizes count only what was kept; for example, RRT then DLRR(1) is 8 + 12 + 16 = 36.
	const struct
	{
		const char* name;
		Bytes bytes;
		std::vector<std::string> blocks;
		size_t size;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "no blocks", xrBytes({}), {}, 8u, {} },
		{ "RRT then DLRR", xrBytes({ rrtBlock, dlrrBlock(3, 1) }), { "RRT", "DLRR(1)" }, 36u, {} },
		{ "unknown block ends the walk",
			xrBytes({ rrtBlock, unknownBlock, dlrrBlock(3, 1) }),
			{ "RRT" },
			20u,
			{} },
		{ "DLRR of 6 words", xrBytes({ dlrrBlock(6, 2) }), { "DLRR(2)" }, 36u, {} },
		{ "DLRR of 0 words, then RRT",
			xrBytes({ dlrrBlock(0, 0), rrtBlock }),
			{ "DLRR(0)", "RRT" },
			24u,
			{} },
		{ "DLRR length not a multiple of 3 words",
			xrBytes({ dlrrBlock(4, 1, 4) }),
			{ "DLRR(1)" },
			24u,
			{} },
		{ "DLRR announcing more than present",
			xrBytes({ dlrrBlock(9, 1, 4) }),
			{ "DLRR(1)" },
			24u,
			{ dlrrWarning } },
		{ "RRT cut short",
			xrBytes({ dlrrBlock(0, 0), Bytes(rrtBlock.begin(), rrtBlock.begin() + 8) }),
			{ "DLRR(0)" },
			12u,
			{ "WRTC::RTCP::XrReceiverReferenceTime::Parse() | not enough space for a extended RRT "
				"block, block discarded" } },
		{ "block header cut short",
			[]()
			{
				// The two bytes are appended after xrBytes set the length field. The parse still
				// meets them as a block header too short to read, warns, and keeps the RRT.
				Bytes bytes = xrBytes({ rrtBlock });

				bytes.insert(bytes.end(), { 4, 0 });

				return bytes;
			}(),
			{ "RRT" },
			20u,
			{ "WRTC::RTCP::XR::Parse() | not enough space for a extended report block, report "
				"discarded" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::ExtendedReportPacket> packet(
			RTC::RTCP::ExtendedReportPacket::Parse(c.bytes.data(), c.bytes.size()));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetSsrc(), 0x1234u);
		EXPECT_EQ(describe(*packet), c.blocks);
		EXPECT_EQ(packet->GetSize(), c.size);
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}
}

TEST(RtcpExtendedReport, UnknownBlockTypeIsADebugLine)
{
	// At debug level the unknown block type shows up as a D line, and no warning is logged.
	RtcpTest::RtcpLog log(LogLevel::DEBUG);
	const Bytes bytes = xrBytes({ rrtBlock, unknownBlock });
	std::unique_ptr<RTC::RTCP::ExtendedReportPacket> packet(
		RTC::RTCP::ExtendedReportPacket::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);
	EXPECT_TRUE(log.Lines('W').empty());
	EXPECT_EQ(
		log.Lines('D'), std::vector<std::string> {
											"DRTC::RTCP::XR::Parse() | unknown RTCP XR block type [blockType:7]" });
}

TEST(RtcpExtendedReport, ParseRefusesLessThanEightBytes)
{
	RtcpTest::RtcpLog log;
	// Seven bytes: one short of the header and SSRC that every XR packet begins with.
	const Bytes bytes = { 0x80, 207, 0, 1, 0, 0, 0 };

	EXPECT_EQ(RTC::RTCP::ExtendedReportPacket::Parse(bytes.data(), bytes.size()), nullptr);
	EXPECT_EQ(
		log.Lines('W'),
		std::vector<std::string> { "WRTC::RTCP::XR::Parse() | not enough space for a extended report "
															 "packet, packet discarded" });
}

TEST(RtcpExtendedReport, BuiltBlocksSerialize)
{
	RTC::RTCP::ExtendedReportPacket packet;
	auto* rrt = new RTC::RTCP::ReceiverReferenceTime();
	auto* dlrr = new RTC::RTCP::DelaySinceLastRr();
	auto* info = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

	packet.SetSsrc(0x1234u);
	rrt->SetNtpSec(0xE9000001u);
	rrt->SetNtpFrac(0x80000000u);
	info->SetSsrc(1u);
	info->SetLastReceiverReport(0x00018000u);
	info->SetDelaySinceLastReceiverReport(0x00008000u);
	dlrr->AddSsrcInfo(info);
	packet.AddReport(rrt);
	packet.AddReport(dlrr);
	// A DLRR block without sub-blocks is its 4-byte header with length 0.
	packet.AddReport(new RTC::RTCP::DelaySinceLastRr());

	Bytes expected = xrBytes({ rrtBlock, dlrrBlock(3, 1), dlrrBlock(0, 0) });

	// The header's count field stays 0 however many blocks are added. The bytes match those the
	// parse cases use, plus the empty DLRR block.
	EXPECT_EQ(packet.GetCount(), 0u);
	EXPECT_EQ(RtcpTest::Serialize(packet), expected);
}

TEST(RtcpExtendedReport, Dump)
{
	const Bytes bytes = xrBytes({ rrtBlock, dlrrBlock(3, 1) });
	std::unique_ptr<RTC::RTCP::ExtendedReportPacket> packet(
		RTC::RTCP::ExtendedReportPacket::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);

	// The dump shows the parsed fields in decimal: 4660 is 0x1234, 98304 is 0x00018000 and 32768
	// is 0x00008000.
	const std::vector<std::string> expected = {
		"X<ExtendedReportPacket>",
		"X  ssrc: 4660",
		"X  <ReceiverReferenceTime>",
		"X    block type: 4",
		"X    reserved: 0",
		"X    length: 2",
		"X    ntp sec: 3909091329",
		"X    ntp frac: 2147483648",
		"X  </ReceiverReferenceTime>",
		"X  <DelaySinceLastRr>",
		"X    block type: 5",
		"X    reserved: 0",
		"X    length: 3",
		"X    <SsrcInfo>",
		"X      ssrc: 1",
		"X      lrr: 98304",
		"X      dlrr: 32768",
		"X    </SsrcInfo>",
		"X  </DelaySinceLastRr>",
		"X</ExtendedReportPacket>",
	};

	EXPECT_EQ(RtcpTest::DumpLines(*packet), expected);
}
