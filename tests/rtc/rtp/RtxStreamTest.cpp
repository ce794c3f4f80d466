/*
 * Tests the RTX stream on its own, feeding packets with the fixed RTX SSRC and payload type
 * through ReceivePacket and checking the receiver reports it builds. Each GetRtcpReceiverReport
 * call returns a heap object the caller owns, hence the unique_ptr or delete. Each call also
 * closes an interval, so the next fraction lost covers only the packets since the previous report.
 * Sender-report timing is checked through the LSR and DLSR fields.
 */
#include "rtc/rtp/RtxStream.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"

namespace
{
	using StreamHelpers::OwnedPacket;

	constexpr uint32_t RtxSsrc { 2222u };
	constexpr uint8_t RtxPayloadType { 97u };

	// The mime type must be an RTX subtype, or construction aborts, as the death test shows.
	RTC::RTP::RtxStream::Params rtxParams()
	{
		RTC::RTP::RtxStream::Params params;

		params.ssrc = RtxSsrc;
		params.payloadType = RtxPayloadType;
		params.mimeType.SetMimeType("video/rtx");
		params.clockRate = 90000u;
		params.cname = "cname";

		return params;
	}

	bool receive(RTC::RTP::RtxStream& stream, uint16_t seq)
	{
		OwnedPacket packet(RtxSsrc, RtxPayloadType, seq, 1000u);

		return stream.ReceivePacket(packet.get());
	}

	// The cast lets a range wrap past 65535 back to 0.
	std::vector<uint16_t> range(uint16_t first, uint16_t count)
	{
		std::vector<uint16_t> seqs;

		for (uint16_t i = 0; i < count; ++i)
		{
			seqs.push_back(static_cast<uint16_t>(first + i));
		}

		return seqs;
	}
} // namespace

TEST(RtxStream, ReceiverReportLoss)
{
	const struct
	{
		const char* name;
		std::vector<uint16_t> seqs;
		uint64_t count;
		int32_t totalLost;
		// This is 256 · lost / expected, rounded. One lost of 10 expected gives 25.6 → 26, and one
		// lost of 4 expected (65534 to 65537) gives 64.
		uint8_t fractionLost;
		// The extended highest sequence, with the wrap count on top: 65536 + 1 = 65537.
		uint32_t lastSeq;
	} cases[] = {
		{ "ten in a row", range(1, 10), 10u, 0, 0u, 10u },
		{ "one missing among ten", { 1, 2, 3, 4, 6, 7, 8, 9, 10 }, 9u, 1, 26u, 10u },
		// Duplicates are valid and counted: more received than expected is no loss.
		{ "a duplicate", { 1, 2, 2, 3 }, 4u, 0, 0u, 3u },
		{ "across the wrap", { 65534, 65535, 1 }, 3u, 1, 64u, 65537u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		RTC::RTP::RtxStream stream(rtxParams());

		for (const uint16_t seq : c.seqs)
		{
			EXPECT_TRUE(receive(stream, seq)) << "seq " << seq;
		}

		EXPECT_EQ(stream.GetPacketsCount(), c.count);

		const std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

		EXPECT_EQ(report->GetSsrc(), RtxSsrc);
		EXPECT_EQ(report->GetTotalLost(), c.totalLost);
		EXPECT_EQ(report->GetFractionLost(), c.fractionLost);
		EXPECT_EQ(report->GetLastSeq(), c.lastSeq);
		EXPECT_EQ(report->GetJitter(), 0u);
		EXPECT_EQ(report->GetLastSenderReport(), 0u);
		EXPECT_EQ(report->GetDelaySinceLastSenderReport(), 0u);
	}
}

TEST(RtxStream, RefusedJumpAndRestart)
{
	TestClock clock;
	StreamHelpers::StreamLog log;
	RTC::RTP::RtxStream stream(rtxParams());

	for (const uint16_t seq : range(1000, 100))
	{
		receive(stream, seq);
	}

	// Closes the interval of the 100 in-order packets, so the next report measures only what
	// follows. The caller owns the report, so it is deleted at once.
	delete stream.GetRtcpReceiverReport();

	// The sender restarts its RTX sequence: one refusal, then the new numbers.
	EXPECT_FALSE(receive(stream, 50000));
	EXPECT_EQ(stream.GetPacketsDiscarded(), 1u);
	EXPECT_TRUE(log.Contains("bad sequence number, ignoring packet [ssrc:2222, seq:50000]"));
	EXPECT_TRUE(log.Contains("invalid packet [ssrc:2222, seq:50000]"));

	for (const uint16_t seq : { 50001, 50002, 50004 })
	{
		EXPECT_TRUE(receive(stream, seq));
	}

	EXPECT_TRUE(log.Contains("too bad sequence number, re-syncing RTP [ssrc:2222, seq:50001]"));

	// Fewer packets expected than at the previous report: no loss in this
	// interval, not a wrapped-around fraction.
	const std::unique_ptr<RTC::RTCP::ReceiverReport> afterRestart(stream.GetRtcpReceiverReport());

	EXPECT_EQ(afterRestart->GetFractionLost(), 0u);
	EXPECT_EQ(afterRestart->GetTotalLost(), 0);
	EXPECT_EQ(afterRestart->GetLastSeq(), 50004u);

	// The next interval counts normally again: 50005 to 50008, 50006 missing.
	for (const uint16_t seq : { 50005, 50007, 50008 })
	{
		receive(stream, seq);
	}

	const std::unique_ptr<RTC::RTCP::ReceiverReport> next(stream.GetRtcpReceiverReport());

	// Four expected (50005 to 50008) with one lost gives 256 / 4 = 64.
	EXPECT_EQ(next->GetFractionLost(), 64u);
}

TEST(RtxStream, SenderReportTimes)
{
	TestClock clock(10000u);
	RTC::RTP::RtxStream stream(rtxParams());
	RTC::RTCP::SenderReport sr;

	sr.SetNtpSec(0x00012345u);
	sr.SetNtpFrac(0x6789ABCDu);

	receive(stream, 1);
	stream.ReceiveRtcpSenderReport(&sr);
	clock.AdvanceMs(1500u);

	const std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

	// LSR is the middle 32 bits of the NTP time: the low 16 bits of the seconds, followed by the
	// high 16 bits of the fraction.
	EXPECT_EQ(report->GetLastSenderReport(), 0x23456789u);
	// 1.5 s in 1/65536 s.
	EXPECT_EQ(report->GetDelaySinceLastSenderReport(), 98304u);
}

TEST(RtxStreamDeathTest, MediaMimeTypeAborts)
{
	auto params = rtxParams();

	params.mimeType.SetMimeType("video/VP8");

	EXPECT_DEATH(RTC::RTP::RtxStream stream(params), "mimeType.subtype is not RTX");
}
