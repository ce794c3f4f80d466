/*
 * Tests how the RTCP compound packet groups added reports, chunks and DLRR sub-blocks into SR, RR,
 * SDES and XR packets. Serialization puts them in that order and the whole stays within MaxSize.
 * The helpers create what a consumer adds per RTCP tick, with fixed sizes, so the expected totals
 * can be summed by hand. An Add that would pass MaxSize is refused and undone, though it can leave
 * an empty DLRR block behind. Serialize needs at least one sender or receiver report and aborts
 * otherwise.
 */
#include "rtc/rtcp/CompoundPacket.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;
using RtcpTest::HeaderInfo;

namespace
{
	RTC::RTCP::SenderReport* senderReport(uint32_t ssrc)
	{
		auto* report = new RTC::RTCP::SenderReport();

		report->SetSsrc(ssrc);

		return report;
	}

	// A chunk with a 16-byte CNAME: 24 bytes.
	RTC::RTCP::SdesChunk* chunk(uint32_t ssrc)
	{
		// Sixteen characters plus the 4-byte SSRC and 2-byte item header make 22 bytes, padded to
		// the 24 stated above.
		static const std::string Cname { "0123456789abcdef" };
		auto* chunk = new RTC::RTCP::SdesChunk(ssrc);

		chunk->AddItem(
			new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, Cname.size(), Cname.data()));

		return chunk;
	}

	RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo(uint32_t ssrc)
	{
		auto* info = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

		info->SetSsrc(ssrc);

		return info;
	}

	// Each report takes 24 bytes in an RR packet whose header and SSRC take 8. The 5-bit count
	// field holds at most 31 reports, so 50 reports come out as packets of 31 and 19: 752 + 464 =
	// 1,216 bytes.
	std::vector<RTC::RTCP::ReceiverReport*> receiverReports(size_t count)
	{
		std::vector<RTC::RTCP::ReceiverReport*> reports;

		for (size_t i = 0u; i < count; ++i)
		{
			reports.push_back(new RTC::RTCP::ReceiverReport());
			reports.back()->SetSsrc(static_cast<uint32_t>(1000u + i));
		}

		return reports;
	}

	// What a consumer adds at each RTCP tick: 80 bytes into an empty compound,
	// 64 once the SDES and XR packets exist.
	bool addConsumerRtcp(RTC::RTCP::CompoundPacket& compound, uint32_t ssrc)
	{
		// The first call's 80 bytes are a 28-byte SR packet, a 28-byte SDES packet and a 24-byte
		// XR packet. The XR packet is 8 bytes of header and SSRC, a 4-byte DLRR header and a
		// 12-byte sub-block. Later calls add only the SR packet, the chunk and the sub-block: 28 +
		// 24 + 12 = 64.
		return compound.Add(senderReport(ssrc), chunk(ssrc), ssrcInfo(ssrc));
	}

	Bytes serialize(RTC::RTCP::CompoundPacket& compound)
	{
		Bytes bytes(compound.GetSize());

		compound.Serialize(bytes.data());
		// GetData must then return the very buffer that was handed to Serialize.
		EXPECT_EQ(compound.GetData(), bytes.data());

		return bytes;
	}
} // namespace

TEST(RtcpCompoundPacket, SenderReportSdesAndDlrrMake80Bytes)
{
	RTC::RTCP::CompoundPacket compound;

	EXPECT_TRUE(addConsumerRtcp(compound, 1u));
	EXPECT_EQ(compound.GetSize(), 80u);

	// Each HeaderInfo is the packet type, the header's count field and the packet's size in bytes.
	const std::vector<HeaderInfo> expected = { { 200, 0, 28 }, { 202, 1, 28 }, { 207, 0, 24 } };

	EXPECT_EQ(RtcpTest::WalkHeaders(serialize(compound)), expected);
}

TEST(RtcpCompoundPacket, PacketOrder)
{
	const struct
	{
		const char* name;
		std::function<void(RTC::RTCP::CompoundPacket&)> fill;
		std::vector<HeaderInfo> headers;
	} cases[] = {
		{ "receiver reports only",
			[](RTC::RTCP::CompoundPacket& compound) { compound.Add(receiverReports(2), nullptr); },
			{ { 201, 2, 56 } } },
		{ "31 receiver reports",
			[](RTC::RTCP::CompoundPacket& compound) { compound.Add(receiverReports(31), nullptr); },
			{ { 201, 31, 752 } } },
		{ "receiver reports and reference time",
			[](RTC::RTCP::CompoundPacket& compound)
			{ compound.Add(receiverReports(1), new RTC::RTCP::ReceiverReferenceTime()); },
			{ { 201, 1, 32 }, { 207, 0, 20 } } },
		// Whatever the order of the calls, SR packets come first, then RR.
		{ "everything",
			[](RTC::RTCP::CompoundPacket& compound)
			{
				// Each sender report becomes its own 28-byte SR packet. The two chunks share one
				// SDES packet (4 + 2 × 24 = 52 bytes). The two DLRR sub-blocks share the XR packet
				// with the reference time block (8 + 12 + 4 + 2 × 12 = 48 bytes).
				compound.Add(receiverReports(1), new RTC::RTCP::ReceiverReferenceTime());
				addConsumerRtcp(compound, 1u);
				addConsumerRtcp(compound, 2u);
			},
			{ { 200, 0, 28 }, { 200, 0, 28 }, { 201, 1, 32 }, { 202, 2, 52 }, { 207, 0, 48 } } },
		{ "plain appends",
			[](RTC::RTCP::CompoundPacket& compound)
			{
				// Added in RR, SDES, SR order, the serialized packets still come out as SR, RR,
				// SDES.
				compound.AddReceiverReport(new RTC::RTCP::ReceiverReport());
				compound.AddSdesChunk(chunk(1u));
				compound.AddSenderReport(senderReport(1u));
			},
			{ { 200, 0, 28 }, { 201, 1, 32 }, { 202, 1, 28 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RTC::RTCP::CompoundPacket compound;

		c.fill(compound);

		// The expected total is the sum of the packet sizes, so GetSize must agree with what the
		// serialized headers describe.
		size_t total { 0u };

		for (const auto& header : c.headers)
		{
			total += header.size;
		}

		EXPECT_EQ(compound.GetSize(), total);
		EXPECT_EQ(RtcpTest::WalkHeaders(serialize(compound)), c.headers);
	}
}

TEST(RtcpCompoundPacket, OverflowingAddIsUndone)
{
	using Compound = RTC::RTCP::CompoundPacket;

	// Each case fills the compound close to MaxSize, then makes an Add that would pass it.
	// Nineteen consumer ticks give 80 + 18 × 64 = 1,232 bytes; a twentieth would reach 1,296, over
	// the 1,292 reached exactly in AddFitsExactlyAtTheLimit. With 50 receiver reports (1,216
	// bytes), the refused tick still leaves an 8-byte XR header with an empty 4-byte DLRR block,
	// which is the 12 bytes of growth. Beside an existing reference time block, only the 4-byte
	// DLRR header is left.
	const struct
	{
		const char* name;
		std::function<void(Compound&)> fill;
		std::function<bool(Compound&)> add;
		// The empty DLRR block a refused call leaves behind.
		size_t growth;
	} cases[] = {
		{ "consumer RTCP, DLRR block present",
			[](Compound& compound)
			{
				for (uint32_t ssrc = 1u; ssrc <= 19u; ++ssrc)
				{
					EXPECT_TRUE(addConsumerRtcp(compound, ssrc));
				}
			},
			[](Compound& compound) { return addConsumerRtcp(compound, 20u); }, 0u },
		{ "consumer RTCP creating the only XR block",
			[](Compound& compound) { EXPECT_TRUE(compound.Add(receiverReports(50), nullptr)); },
			[](Compound& compound) { return addConsumerRtcp(compound, 1u); }, 12u },
		{ "consumer RTCP creating a DLRR block beside a reference time block",
			[](Compound& compound)
			{ EXPECT_TRUE(compound.Add(receiverReports(50), new RTC::RTCP::ReceiverReferenceTime())); },
			[](Compound& compound) { return addConsumerRtcp(compound, 1u); }, 4u },
		{ "consumer RTCP without SSRC info creates no DLRR block",
			[](Compound& compound) { EXPECT_TRUE(compound.Add(receiverReports(51), nullptr)); },
			[](Compound& compound) { return compound.Add(senderReport(1u), chunk(1u), nullptr); }, 0u },
		{ "pipe consumer RTCP",
			[](Compound& compound)
			{
				for (uint32_t ssrc = 1u; ssrc <= 19u; ++ssrc)
				{
					EXPECT_TRUE(addConsumerRtcp(compound, ssrc));
				}
			},
			[](Compound& compound)
			{
				// One of each per encoding.
				const std::vector<RTC::RTCP::SenderReport*> reports = { senderReport(30u),
																																senderReport(31u) };
				const std::vector<RTC::RTCP::SdesChunk*> chunks = { chunk(30u), chunk(31u) };
				const std::vector<RTC::RTCP::DelaySinceLastRr::SsrcInfo*> infos = { ssrcInfo(30u),
																																						ssrcInfo(31u) };

				return compound.Add(reports, chunks, infos);
			},
			0u },
		{ "producer RTCP",
			[](Compound& compound)
			{
				for (uint32_t ssrc = 1u; ssrc <= 19u; ++ssrc)
				{
					EXPECT_TRUE(addConsumerRtcp(compound, ssrc));
				}
			},
			[](Compound& compound)
			{ return compound.Add(receiverReports(3), new RTC::RTCP::ReceiverReferenceTime()); },
			0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Compound compound;

		c.fill(compound);

		const size_t before = compound.GetSize();
		// Producer RTCP adds receiver reports and a reference time block, so these flags show
		// whether the refused Add rolled back what it had set.
		const bool hadReceiverReport = compound.HasReceiverReport();
		const bool hadReferenceTime = compound.HasReceiverReferenceTime();

		EXPECT_LE(before, Compound::MaxSize);
		EXPECT_FALSE(c.add(compound));
		EXPECT_EQ(compound.GetSize(), before + c.growth);
		EXPECT_EQ(compound.HasReceiverReport(), hadReceiverReport);
		EXPECT_EQ(compound.HasReceiverReferenceTime(), hadReferenceTime);

		// What stays still serializes into consistent packets.
		const Bytes bytes = serialize(compound);

		EXPECT_EQ(bytes.size(), before + c.growth);
		// Only the checks made during the walk apply here; its result is not compared.
		RtcpTest::WalkHeaders(bytes);
	}
}

TEST(RtcpCompoundPacket, AddFitsExactlyAtTheLimit)
{
	RTC::RTCP::CompoundPacket compound;

	// 1,216 bytes of receiver reports and 20 of reference time leave 56 bytes:
	// exactly a sender report and a 24-byte chunk.
	ASSERT_TRUE(compound.Add(receiverReports(50), new RTC::RTCP::ReceiverReferenceTime()));
	EXPECT_TRUE(compound.HasReceiverReferenceTime());
	EXPECT_TRUE(compound.Add(senderReport(1u), chunk(1u), nullptr));
	// 1,216 + 20 + 28 + 28 = 1,292 bytes, so an Add that reaches MaxSize exactly is still
	// accepted.
	EXPECT_EQ(compound.GetSize(), RTC::RTCP::CompoundPacket::MaxSize);
	EXPECT_EQ(serialize(compound).size(), RTC::RTCP::CompoundPacket::MaxSize);
}

TEST(RtcpCompoundPacket, Dump)
{
	RTC::RTCP::CompoundPacket compound;

	// No chunk is given, so no SDES packet appears in the dump, and the XR packet's own SSRC stays
	// 0.
	compound.Add(senderReport(7u), nullptr, ssrcInfo(8u));

	const std::vector<std::string> expected = {
		"X<CompoundPacket>",    "X  <SenderReportPacket>",  "X    <SenderReport>",
		"X      ssrc: 7",       "X      ntp sec: 0",        "X      ntp frac: 0",
		"X      rtp ts: 0",     "X      packet count: 0",   "X      octet count: 0",
		"X    </SenderReport>", "X  </SenderReportPacket>", "X  <ExtendedReportPacket>",
		"X    ssrc: 0",         "X    <DelaySinceLastRr>",  "X      block type: 5",
		"X      reserved: 0",   "X      length: 3",         "X      <SsrcInfo>",
		"X        ssrc: 8",     "X        lrr: 0",          "X        dlrr: 0",
		"X      </SsrcInfo>",   "X    </DelaySinceLastRr>", "X  </ExtendedReportPacket>",
		"X</CompoundPacket>",
	};

	EXPECT_EQ(RtcpTest::DumpLines(compound), expected);

	// Without any sender report the (empty) RR packet is shown.
	RTC::RTCP::CompoundPacket empty;

	EXPECT_EQ(
		RtcpTest::DumpLines(empty),
		(std::vector<std::string> { "X<CompoundPacket>", "X  <ReceiverReportPacket>", "X    ssrc: 0",
																"X  </ReceiverReportPacket>", "X</CompoundPacket>" }));
}

TEST(RtcpCompoundPacketDeathTest, SerializeWithoutReportAborts)
{
	uint8_t buffer[64];

	// The full assertion text is matched with the regex metacharacters escaped. The second block
	// shows that an SDES chunk alone does not satisfy the assertion.
	EXPECT_DEATH(
		{
			RTC::RTCP::CompoundPacket compound;

			compound.Serialize(buffer);
		},
		"CompoundPacket::Serialize\\(\\) \\| failed assertion "
		"`this->senderReportPacket\\.GetCount\\(\\) > 0u \\|\\| "
		"this->receiverReportPacket\\.GetCount\\(\\) > 0u`: no Sender or Receiver report present");

	EXPECT_DEATH(
		{
			RTC::RTCP::CompoundPacket compound;

			compound.AddSdesChunk(chunk(1u));
			compound.Serialize(buffer);
		},
		"no Sender or Receiver report present");
}
