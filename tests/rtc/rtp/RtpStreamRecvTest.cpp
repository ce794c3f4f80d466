#include "rtc/rtp/RtpStreamRecv.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"
#include "worker/utils/NtpTime.hpp"

namespace
{
	using StreamHelpers::Bytes;
	using StreamHelpers::OwnedPacket;
	using StreamHelpers::RecvRecorder;
	using Scores = std::vector<std::pair<uint8_t, uint8_t>>;

	constexpr uint32_t Ssrc { 0x11223344u };
	constexpr uint32_t RtxSsrc { 0x55667788u };
	constexpr uint8_t PayloadType { 96u };
	constexpr uint8_t RtxPayloadType { 97u };
	// 90 kHz video: one 20 ms frame.
	constexpr uint32_t TicksPerFrame { 1800u };

	RTC::RTP::RtpStream::Params videoParams()
	{
		auto params = StreamHelpers::VideoParams(Ssrc, PayloadType);

		params.useNack = true;
		params.usePli = true;

		return params;
	}

	// A stream with its recorder; packets carry zero VP8 payloads (delta frames).
	struct Stream
	{
		explicit Stream(
			const RTC::RTP::RtpStream::Params& params = videoParams(), uint32_t nackDelayMs = 0u,
			bool checkInactivity = true)
				: stream(&recorder, params, nackDelayMs, checkInactivity)
		{
		}

		bool Receive(uint16_t seq, size_t payloadLength = 20u)
		{
			OwnedPacket packet(Ssrc, PayloadType, seq, seq * TicksPerFrame, payloadLength);

			return this->stream.ReceivePacket(packet.get());
		}

		// The media packet `seq` as the sender retransmits it on the RTX SSRC.
		bool ReceiveRtx(uint16_t seq, uint16_t rtxSeq, uint8_t payloadType = RtxPayloadType)
		{
			OwnedPacket packet(Ssrc, PayloadType, seq, seq * TicksPerFrame);

			packet->RtxEncode(payloadType, RtxSsrc, rtxSeq);

			return this->stream.ReceiveRtxPacket(packet.get());
		}

		void ReceiveSenderReport(uint32_t ntpSec = 0x00010000u, uint32_t ntpFrac = 0u)
		{
			RTC::RTCP::SenderReport report;

			report.SetSsrc(Ssrc);
			report.SetNtpSec(ntpSec);
			report.SetNtpFrac(ntpFrac);
			report.SetRtpTs(0xABCDu);
			this->stream.ReceiveRtcpSenderReport(&report);
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> Report()
		{
			return std::unique_ptr<RTC::RTCP::ReceiverReport>(this->stream.GetRtcpReceiverReport());
		}

		RecvRecorder recorder;
		RTC::RTP::RtpStreamRecv stream;
	};

	Bytes be32(uint32_t value)
	{
		return { static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
						 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value) };
	}

	Bytes concat(std::initializer_list<Bytes> parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}
} // namespace

// Timers need a loop; the fixture checks that every stream closes its own.
class RtpStreamRecv : public LoopTest
{
};

TEST_F(RtpStreamRecv, NackBytesAfterTheDelay)
{
	TestClock clock;
	Stream s(videoParams(), 10u);

	// 100, 101 and 103 go missing; the 10 ms delay holds the first request
	// until the timer runs, which asks for all three in one item.
	for (const uint16_t seq : { 99, 102, 104 })
	{
		EXPECT_TRUE(s.Receive(seq));
	}

	EXPECT_TRUE(s.recorder.rtcp.empty());

	clock.Fire(s.stream.GetNackGenerator()->GetTimer(), s.stream.GetNackGenerator());

	ASSERT_EQ(s.recorder.rtcp.size(), 1u);
	EXPECT_EQ(
		s.recorder.rtcp[0],
		concat({ { 0x81, 0xCD, 0x00, 0x03 }, be32(0u), be32(Ssrc), { 0x00, 0x64, 0x00, 0x05 } }));
	EXPECT_EQ(s.stream.GetNackCount(), 1u);
	EXPECT_EQ(s.stream.GetNackPacketCount(), 3u);
}

TEST_F(RtpStreamRecv, NackItems)
{
	const struct
	{
		const char* name;
		std::vector<uint16_t> seqs;
		// PID and BLP of each item.
		std::vector<std::pair<uint16_t, uint16_t>> items;
	} cases[] = {
		{ "one number", { 7 }, { { 7, 0x0000 } } },
		{ "the last bit", { 100, 116 }, { { 100, 0x8000 } } },
		{ "one beyond the mask", { 100, 117 }, { { 100, 0x0000 }, { 117, 0x0000 } } },
		{ "across the wrap", { 65535, 0, 1 }, { { 65535, 0x0003 } } },
		{ "a run of 20",
			[]
			{
				std::vector<uint16_t> v;
				for (uint16_t seq = 200; seq < 220; ++seq)
				{
					v.push_back(seq);
				}
				return v;
			}(),
			{ { 200, 0xFFFF }, { 217, 0x0003 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		Stream s;

		s.stream.OnNackGeneratorNackRequired(c.seqs);

		ASSERT_EQ(s.recorder.rtcp.size(), 1u);

		Bytes expected = concat(
			{ { 0x81, 0xCD, 0x00, static_cast<uint8_t>(2u + c.items.size()) }, be32(0u), be32(Ssrc) });

		for (const auto& [pid, blp] : c.items)
		{
			expected.insert(
				expected.end(), { static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid),
													static_cast<uint8_t>(blp >> 8), static_cast<uint8_t>(blp) });
		}

		EXPECT_EQ(s.recorder.rtcp[0], expected);
		EXPECT_EQ(s.stream.GetNackPacketCount(), c.seqs.size());
	}
}

TEST_F(RtpStreamRecv, KeyFrameRequests)
{
	const struct
	{
		const char* name;
		bool usePli;
		bool useFir;
		std::vector<Bytes> sent;
	} cases[] = {
		{ "PLI",
			true,
			true,
			{ concat({ { 0x81, 0xCE, 0x00, 0x02 }, be32(Ssrc), be32(Ssrc) }),
				concat({ { 0x81, 0xCE, 0x00, 0x02 }, be32(Ssrc), be32(Ssrc) }) } },
		// The command sequence number starts at 1 and grows by one per request.
		{ "FIR",
			false,
			true,
			{ concat({ { 0x84, 0xCE, 0x00, 0x04 }, be32(Ssrc), be32(Ssrc), be32(Ssrc), { 1, 0, 0, 0 } }),
				concat(
					{ { 0x84, 0xCE, 0x00, 0x04 }, be32(Ssrc), be32(Ssrc), be32(Ssrc), { 2, 0, 0, 0 } }) } },
		{ "neither", false, false, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		auto params = videoParams();

		params.usePli = c.usePli;
		params.useFir = c.useFir;

		Stream s(params);

		s.stream.RequestKeyFrame();
		s.stream.RequestKeyFrame();

		EXPECT_EQ(s.recorder.rtcp, c.sent);
		EXPECT_EQ(s.stream.GetPliCount(), c.usePli ? 2u : 0u);
		EXPECT_EQ(s.stream.GetFirCount(), !c.usePli && c.useFir ? 2u : 0u);
	}
}

TEST_F(RtpStreamRecv, NackListOverflowRequestsKeyFrame)
{
	TestClock clock;
	Stream s;

	s.Receive(1);
	s.Receive(1501);

	// No NACK for the 1,499 numbers, a PLI instead.
	ASSERT_EQ(s.recorder.rtcp.size(), 1u);
	EXPECT_EQ(s.recorder.rtcp[0][1], 0xCE);
	EXPECT_EQ(s.stream.GetPliCount(), 1u);
	EXPECT_EQ(s.stream.GetNackCount(), 0u);
}

TEST_F(RtpStreamRecv, GapFilledWithoutRtxCountsAsRepaired)
{
	TestClock clock;
	Stream s;

	s.Receive(1);
	s.Receive(3);
	// Without a NACK delay 2 was asked for as soon as 3 arrived: the late 2
	// fills a recorded gap.
	s.Receive(2);
	EXPECT_EQ(s.stream.GetPacketsRetransmitted(), 1u);
	EXPECT_EQ(s.stream.GetPacketsRepaired(), 1u);

	Stream late;

	late.Receive(1);
	late.Receive(2);
	late.Receive(5);
	late.Receive(3);
	late.Receive(4);

	EXPECT_EQ(late.stream.GetPacketsRetransmitted(), 2u);
	EXPECT_EQ(late.stream.GetPacketsRepaired(), 2u);
	EXPECT_EQ(late.stream.GetPacketCount(), 5u);
}

TEST_F(RtpStreamRecv, RtxRefusals)
{
	const struct
	{
		const char* name;
		bool useNack;
		uint16_t seq;
		uint8_t payloadType;
		const char* warning;
		uint64_t retransmitted;
	} cases[] = {
		{ "NACK disabled", false, 3, RtxPayloadType, "NACK not supported", 0u },
		{ "another payload type", true, 3, 98,
			"ignoring RTX packet with invalid payload type [ssrc:1432778632, seq:500, pt:98]", 0u },
		{ "a decoded number far from the stream", true, 9000, RtxPayloadType,
			"invalid RTX packet [ssrc:287454020, seq:9000]", 0u },
		// Decoded and counted as retransmitted, but nothing was missing.
		{ "a number never asked for", true, 2, RtxPayloadType, nullptr, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		StreamHelpers::StreamLog log;
		auto params = videoParams();

		params.useNack = c.useNack;

		Stream s(params);

		s.stream.SetRtx(RtxPayloadType, RtxSsrc);
		s.Receive(1);
		s.Receive(2);
		s.Receive(4);

		EXPECT_FALSE(s.ReceiveRtx(c.seq, 500, c.payloadType));

		if (c.warning)
		{
			EXPECT_TRUE(log.Contains(c.warning));
		}

		EXPECT_EQ(s.stream.GetPacketsRetransmitted(), c.retransmitted);
		EXPECT_EQ(s.stream.GetPacketsRepaired(), 0u);
		EXPECT_EQ(s.stream.GetPacketCount(), 3u);
	}
}

TEST_F(RtpStreamRecv, RtxStreamValidatesFirst)
{
	TestClock clock;
	StreamHelpers::StreamLog log;
	Stream s;

	s.stream.SetRtx(RtxPayloadType, RtxSsrc);
	s.Receive(1);
	s.Receive(5);

	EXPECT_TRUE(s.ReceiveRtx(2, 100));
	// A jump on the RTX sequence: refused before decoding.
	EXPECT_FALSE(s.ReceiveRtx(3, 20000));
	EXPECT_TRUE(log.Contains("RTX packet discarded"));
	EXPECT_EQ(s.stream.GetRtxStream()->GetPacketsDiscarded(), 1u);
	EXPECT_TRUE(s.ReceiveRtx(3, 101));

	// Too short to hold the original sequence number: dropped silently.
	OwnedPacket empty(RtxSsrc, RtxPayloadType, 102, 0u, 0u);

	EXPECT_FALSE(s.stream.ReceiveRtxPacket(empty.get()));
	EXPECT_EQ(s.stream.GetPacketsRepaired(), 2u);
	EXPECT_EQ(s.stream.GetPacketsRetransmitted(), 2u);

	RTC::RTCP::SenderReport rtxSenderReport;

	rtxSenderReport.SetNtpSec(0x00010002u);
	rtxSenderReport.SetNtpFrac(0x00030000u);
	s.stream.ReceiveRtxRtcpSenderReport(&rtxSenderReport);

	std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(s.stream.GetRtxRtcpReceiverReport());

	ASSERT_NE(rtxReport, nullptr);
	EXPECT_EQ(rtxReport->GetSsrc(), RtxSsrc);
	// The short packet passed the RTX stream before it failed to decode.
	EXPECT_EQ(rtxReport->GetLastSeq(), 102u);
	EXPECT_EQ(rtxReport->GetLastSenderReport(), 0x00020003u);

	Stream withoutRtx;

	EXPECT_EQ(withoutRtx.stream.GetRtxRtcpReceiverReport(), nullptr);
}

TEST_F(RtpStreamRecv, ReceiverReports)
{
	TestClock clock(2000000u);
	Stream s;

	// 1 to 10 with 4 missing.
	for (uint16_t seq = 1; seq <= 10; ++seq)
	{
		if (seq != 4)
		{
			s.Receive(seq);
		}
	}

	auto first = s.Report();

	EXPECT_EQ(first->GetSsrc(), Ssrc);
	EXPECT_EQ(first->GetFractionLost(), 26u);
	EXPECT_EQ(first->GetTotalLost(), 1);
	EXPECT_EQ(first->GetLastSeq(), 10u);
	EXPECT_EQ(first->GetLastSenderReport(), 0u);
	EXPECT_EQ(first->GetDelaySinceLastSenderReport(), 0u);
	EXPECT_EQ(s.stream.GetPacketsLost(), 1);
	EXPECT_EQ(s.stream.GetFractionLost(), 26u);

	s.ReceiveSenderReport(0x00012345u, 0x6789ABCDu);
	clock.AdvanceMs(250u);

	// The loss of the previous interval is not counted again.
	for (uint16_t seq = 11; seq <= 20; ++seq)
	{
		s.Receive(seq);
	}

	auto second = s.Report();

	EXPECT_EQ(second->GetFractionLost(), 0u);
	EXPECT_EQ(second->GetTotalLost(), 1);
	EXPECT_EQ(second->GetLastSenderReport(), 0x23456789u);
	EXPECT_EQ(second->GetDelaySinceLastSenderReport(), 16384u);

	// The sender restarts its sequence: fewer packets are expected than at the
	// last report, and the report says no loss rather than a wrapped fraction.
	s.Receive(40000);
	s.Receive(40001);
	s.Receive(40003);

	auto afterRestart = s.Report();

	EXPECT_EQ(afterRestart->GetFractionLost(), 0u);
	// More received than now expected: the cumulative loss falls back to 0.
	EXPECT_EQ(afterRestart->GetTotalLost(), 0);
	EXPECT_EQ(afterRestart->GetLastSeq(), 40003u);

	s.Receive(40005);

	auto next = s.Report();

	// 40004 of the two expected since.
	EXPECT_EQ(next->GetFractionLost(), 128u);
}

TEST_F(RtpStreamRecv, WorstRemoteFractionLostWithInBandFec)
{
	const struct
	{
		const char* name;
		bool useInBandFec;
		uint8_t worst;
		uint8_t fractionLost;
		int32_t totalLost;
	} cases[] = {
		// 100 expected of which 10 lost: the stream's own fraction is 26.
		{ "no FEC", false, 128u, 26u, 10 },
		{ "FEC, consumers better", true, 10u, 26u, 10 },
		// 100 expected x 128 / 256.
		{ "FEC, consumers worse", true, 128u, 128u, 50 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		auto params = videoParams();

		params.useInBandFec = c.useInBandFec;
		params.useNack = false;

		Stream s(params);

		s.recorder.worst = c.worst;

		for (uint16_t seq = 1; seq <= 100; ++seq)
		{
			if (seq % 10 != 5)
			{
				s.Receive(seq);
			}
		}

		auto report = s.Report();

		EXPECT_EQ(s.recorder.worstAsked, c.useInBandFec ? 1u : 0u);
		EXPECT_EQ(report->GetFractionLost(), c.fractionLost);
		EXPECT_EQ(report->GetTotalLost(), c.totalLost);
	}
}

TEST_F(RtpStreamRecv, Jitter)
{
	TestClock clock;
	Stream s;

	// One packet per 20 ms frame; the third arrives 10 ms (900 ticks) late.
	const uint64_t arrivalsMs[] = { 0u, 20u, 50u, 60u };
	const uint64_t startMs = clock.NowMs();
	const float expected[] = { 0.0f, 0.0f, 56.25f, 56.25f + (900.0f - 56.25f) / 16.0f };

	for (uint16_t i = 0; i < 4; ++i)
	{
		clock.SetMs(startMs + arrivalsMs[i]);
		s.Receive(static_cast<uint16_t>(i + 1u));
		EXPECT_FLOAT_EQ(s.stream.GetJitter(), expected[i]) << "packet " << i;
	}

	EXPECT_EQ(s.Report()->GetJitter(), 108u);

	// Paused, the jitter starts again from nothing.
	s.stream.Pause();
	EXPECT_EQ(s.stream.GetJitter(), 0.0f);
}

TEST_F(RtpStreamRecv, RoundTripTimeFromDlrr)
{
	const struct
	{
		const char* name;
		// Delay since the RRT block, in 1/65536 s, and the RTT it leaves.
		uint32_t dlrr;
		uint32_t rttCompact;
		bool lastRrZero;
		float rttMs;
	} cases[] = {
		{ "one second", 0x8000u, 0x10000u, false, 1000.0f },
		{ "a quarter second", 0x1000u, 0x4000u, false, 250.0f },
		{ "no RRT block yet", 0x8000u, 0x10000u, true, 0.0f },
		{ "no delay", 0u, 0x10000u, false, 0.0f },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock(3000000u);
		Stream s;
		const uint32_t nowCompact = Utils::NtpMiddle32(Utils::MsToNtp(clock.NowMs()));
		RTC::RTCP::DelaySinceLastRr::SsrcInfo info;

		info.SetSsrc(Ssrc);
		info.SetDelaySinceLastReceiverReport(c.dlrr);
		info.SetLastReceiverReport(c.lastRrZero ? 0u : nowCompact - c.dlrr - c.rttCompact);
		s.stream.ReceiveRtcpXrDelaySinceLastRr(&info);

		EXPECT_NEAR(s.stream.GetRtt(), c.rttMs, 0.01f);
	}
}

TEST_F(RtpStreamRecv, RoundTripTimePacesNackRetries)
{
	TestClock clock(3000000u);
	Stream s;
	auto* nackGenerator = s.stream.GetNackGenerator();
	RTC::RTCP::DelaySinceLastRr::SsrcInfo info;
	const uint32_t nowCompact = Utils::NtpMiddle32(Utils::MsToNtp(clock.NowMs()));

	// 250 ms: a quarter of 65536.
	info.SetDelaySinceLastReceiverReport(0x1000u);
	info.SetLastReceiverReport(nowCompact - 0x1000u - 0x4000u);
	s.stream.ReceiveRtcpXrDelaySinceLastRr(&info);

	s.Receive(1);
	s.Receive(3);

	const uint64_t firstAskedMs = clock.NowMs();

	while (s.recorder.rtcp.size() < 2u)
	{
		clock.Fire(nackGenerator->GetTimer(), nackGenerator);
	}

	// The first timer run at least 250 ms later, in 40 ms steps.
	EXPECT_EQ(clock.NowMs() - firstAskedMs, 280u);
}

TEST_F(RtpStreamRecv, SenderReportTimes)
{
	TestClock clock;
	Stream s;

	// 1 s and a half in NTP form.
	s.ReceiveSenderReport(1u, 0x80000000u);
	EXPECT_EQ(s.stream.GetSenderReportNtpMs(), 1500u);
	EXPECT_EQ(s.stream.GetSenderReportTs(), 0xABCDu);
	// Nothing expected before the first packet: a perfect interval.
	EXPECT_EQ(s.stream.GetScores(), (std::vector<uint8_t> { 10 }));
	EXPECT_TRUE(s.recorder.scores.empty());
}

TEST_F(RtpStreamRecv, ScoreOnEachSenderReport)
{
	// Receives `seqs`, then takes a sender report when `report` is set.
	struct Step
	{
		std::vector<uint16_t> seqs;
		bool report;
	};

	auto range = [](uint16_t first, uint16_t last, uint16_t skipModulo = 0u)
	{
		std::vector<uint16_t> seqs;

		for (uint32_t seq = first; seq <= last; ++seq)
		{
			if (skipModulo == 0u || seq % 10u != skipModulo)
			{
				seqs.push_back(static_cast<uint16_t>(seq));
			}
		}

		return seqs;
	};

	const struct
	{
		const char* name;
		std::vector<Step> steps;
		std::vector<uint8_t> history;
		Scores calls;
	} cases[] = {
		// 90 received, 10 lost: (80 / 90)^4 x 10.
		{ "loss", { { range(1, 100, 5), true } }, { 6 }, { { 6, 10 } } },
		// Half the losses come back after a NACK: 95 received, 5 lost and 5
		// repaired, whose weight (1 / 1.053)^4 leaves trunc(0.92) = 0 lost.
		{ "loss, half of it repaired",
			{ { range(1, 100, 5), false }, { { 5, 15, 25, 35, 45 }, true } },
			{ 10 },
			{} },
		{ "nothing new since the last report",
			{ { range(1, 100), true }, { {}, true } },
			{ 10, 10 },
			{} },
		// After a restart fewer packets are expected than at the last report: no
		// wrapped-around loss.
		{ "sender restart", { { range(1, 50), true }, { range(30000, 30010), true } }, { 10, 10 }, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		Stream s;

		for (const auto& step : c.steps)
		{
			for (const uint16_t seq : step.seqs)
			{
				s.Receive(seq);
			}

			if (step.report)
			{
				s.ReceiveSenderReport();
			}
		}

		EXPECT_EQ(s.stream.GetScores(), c.history);
		EXPECT_EQ(s.recorder.scores, c.calls);
	}
}

TEST_F(RtpStreamRecv, InactivityAndRevival)
{
	const struct
	{
		const char* name;
		bool useDtx;
		uint64_t timeoutMs;
	} cases[] = {
		{ "video", false, 1500u },
		{ "with DTX", true, 5000u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		StreamHelpers::StreamLog log;
		auto params = videoParams();

		params.useDtx = c.useDtx;

		Stream s(params);
		auto* timer = s.stream.GetInactivityTimer();

		ASSERT_NE(timer, nullptr);
		EXPECT_EQ(timer->GetTimeout(), c.timeoutMs);

		s.Receive(1);
		clock.Fire(timer, &s.stream);

		EXPECT_TRUE(s.stream.IsInactive());
		EXPECT_EQ(s.stream.GetScore(), 0u);
		EXPECT_EQ(s.recorder.scores, (Scores { { 0, 10 } }));
		EXPECT_EQ(log.Count("RTP inactivity detected, resetting score to 0 [ssrc:287454020]"), 1u);
		EXPECT_FALSE(timer->IsActive());

		// A sender report while inactive scores nothing.
		s.ReceiveSenderReport();
		EXPECT_TRUE(s.stream.GetScores().empty());

		// Resuming does not watch an inactive stream.
		s.stream.Pause();
		s.stream.Resume();
		EXPECT_FALSE(timer->IsActive());

		// Padding only: no sign of life.
		s.Receive(3, 0u);
		EXPECT_TRUE(s.stream.IsInactive());
		EXPECT_FALSE(timer->IsActive());

		// Media again: back to 10, watched again.
		s.Receive(4);
		EXPECT_FALSE(s.stream.IsInactive());
		EXPECT_EQ(s.recorder.scores, (Scores { { 0, 10 }, { 10, 0 } }));
		EXPECT_TRUE(timer->IsActive());
		EXPECT_EQ(s.stream.GetActiveMs(), 0u);
	}
}

TEST_F(RtpStreamRecv, PauseClearsNackStateAndStopsTheTimer)
{
	TestClock clock;
	Stream s;

	s.Receive(1);
	s.stream.Pause();
	EXPECT_FALSE(s.stream.GetInactivityTimer()->IsActive());

	// The first packet after a pause starts the NACK bookkeeping afresh.
	s.Receive(5);
	EXPECT_TRUE(s.recorder.rtcp.empty());
	EXPECT_EQ(s.stream.GetNackGenerator()->GetNackListLength(), 0u);

	s.stream.Resume();
	EXPECT_TRUE(s.stream.GetInactivityTimer()->IsActive());

	Stream unchecked(videoParams(), 0u, false);

	EXPECT_EQ(unchecked.stream.GetInactivityTimer(), nullptr);
	unchecked.stream.Pause();
	unchecked.stream.Resume();
}

TEST_F(RtpStreamRecv, LayerCountersAndStats)
{
	const struct
	{
		const char* name;
		uint8_t spatialLayers;
		uint8_t temporalLayers;
		std::vector<std::string> layers;
	} cases[] = {
		{ "single layer", 1u, 1u, {} },
		{ "temporal layers only", 1u, 3u, { "0.0", "0.1", "0.2" } },
		{ "SVC L3T3", 3u, 3u, { "0.0", "0.1", "0.2", "1.0", "1.1", "1.2", "2.0", "2.1", "2.2" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		auto params = videoParams();

		params.spatialLayers = c.spatialLayers;
		params.temporalLayers = c.temporalLayers;

		Stream s(params);

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(s.stream.FillBufferStats(builder));

		const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());
		const auto* recv = stats->data_as_RecvStats();

		ASSERT_NE(recv, nullptr);
		ASSERT_NE(recv->base()->data_as_BaseStats(), nullptr);
		EXPECT_EQ(recv->base()->data_as_BaseStats()->ssrc(), Ssrc);

		std::vector<std::string> layers;

		for (const auto* entry : *recv->bitrateByLayer())
		{
			layers.push_back(entry->layer()->str());
		}

		EXPECT_EQ(layers, c.layers);
	}
}

// The payload parser is chosen by type and subtype: any type takes any subtype,
// and a VP8 payload of an "audio/VP8" stream, or an Opus one of "video/opus",
// is neither parsed nor widened in place.
TEST_F(RtpStreamRecv, CodecParsingFollowsTypeAndSubtype)
{
	// A VP8 descriptor with a 7-bit picture id (5), which VP8 parsing widens to
	// 15 bits; its first byte is also a valid Opus TOC byte.
	const Bytes payload { 0x90, 0x80, 0x05, 0x00, 0x11, 0x22 };
	const Bytes widened { 0x90, 0x80, 0x80, 0x05, 0x00, 0x11, 0x22 };
	const struct
	{
		const char* mimeType;
		bool parsed;
		Bytes after;
	} cases[] = {
		{ "video/VP8", true, widened },
		{ "audio/VP8", false, payload },
		{ "audio/opus", true, payload },
		{ "video/opus", false, payload },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mimeType);

		TestClock clock;
		auto params = videoParams();

		params.mimeType.SetMimeType(c.mimeType);

		Stream s(params);
		OwnedPacket packet(Ssrc, PayloadType, 1u, 0u, payload.size());

		std::memcpy(packet->GetPayload(), payload.data(), payload.size());
		ASSERT_TRUE(s.stream.ReceivePacket(packet.get()));
		EXPECT_EQ(
			Bytes(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength()), c.after);

		TestLogSink sink;

		packet->Dump(0);

		EXPECT_EQ(
			std::count(sink.lines.begin(), sink.lines.end(), "X  <PayloadDescriptorHandler>"),
			c.parsed ? 1 : 0);
	}
}

class RtpStreamRecvDeathTest : public LoopTest
{
};

TEST_F(RtpStreamRecvDeathTest, BrokenInvariantsAbort)
{
	TestClock clock;
	auto params = videoParams();

	params.spatialLayers = 2u;
	params.temporalLayers = 2u;

	Stream s(params);

	s.stream.SetRtx(RtxPayloadType, RtxSsrc);

	OwnedPacket otherSsrc(0x99u, RtxPayloadType, 1u, 0u);

	EXPECT_DEATH(s.stream.ReceiveRtxPacket(otherSsrc.get()), "invalid ssrc on RTX packet");
	EXPECT_DEATH(s.stream.GetLayerBitrate(clock.NowMs(), 2u, 0u), "spatialLayer too high");
	EXPECT_DEATH(s.stream.GetBitrate(clock.NowMs(), 1u, 2u), "temporalLayer too high");
	EXPECT_DEATH(s.stream.GetSpatialLayerBitrate(clock.NowMs(), 2u), "spatialLayer too high");

	params.useNack = false;

	Stream withoutNack(params);

	EXPECT_DEATH(
		withoutNack.stream.OnNackGeneratorNackRequired({ 1 }), "NACK required but not supported");
}

TEST_F(RtpStreamRecv, LayerBitrates)
{
	TestClock clock;
	auto params = videoParams();

	params.spatialLayers = 3u;
	params.temporalLayers = 3u;

	Stream s(params);

	const struct
	{
		uint8_t spatial;
		uint8_t temporal;
		size_t payloadLength;
	} packets[] = {
		{ 0, 0, 100 },
		{ 0, 1, 200 },
		{ 1, 0, 300 },
		{ 1, 1, 400 },
		// Beyond the announced layers: counted in the top ones.
		{ 7, 9, 500 },
	};
	uint16_t seq { 1u };

	for (const auto& p : packets)
	{
		// Another payload type than the stream's: not parsed, the fake handler
		// stays.
		OwnedPacket packet(Ssrc, 100u, seq++, 0u, p.payloadLength);

		packet->SetPayloadDescriptorHandler(
			new StreamHelpers::FakeHandler(false, p.spatial, p.temporal));
		EXPECT_TRUE(s.stream.ReceivePacket(packet.get()));
	}

	const uint64_t now = clock.NowMs();
	auto& stream = s.stream;
	const uint32_t l00 = stream.GetLayerBitrate(now, 0, 0);
	const uint32_t l01 = stream.GetLayerBitrate(now, 0, 1);
	const uint32_t l10 = stream.GetLayerBitrate(now, 1, 0);
	const uint32_t l11 = stream.GetLayerBitrate(now, 1, 1);
	const uint32_t l22 = stream.GetLayerBitrate(now, 2, 2);

	EXPECT_GT(l00, 0u);
	EXPECT_LT(l00, l01);
	EXPECT_LT(l11, l22);
	EXPECT_EQ(stream.GetLayerBitrate(now, 2, 0), 0u);
	EXPECT_EQ(stream.GetBitrate(now, 1, 1), l00 + l01 + l10 + l11);
	EXPECT_EQ(stream.GetBitrate(now, 0, 0), l00);
	// A silent layer has no bitrate of its own, whatever it builds on.
	EXPECT_EQ(stream.GetBitrate(now, 1, 2), 0u);
	EXPECT_EQ(stream.GetBitrate(now, 2, 2), l00 + l01 + l10 + l11 + l22);
	EXPECT_EQ(stream.GetSpatialLayerBitrate(now, 1), l10 + l11);
	EXPECT_EQ(stream.GetBitrate(now), l00 + l01 + l10 + l11 + l22);
	EXPECT_EQ(stream.GetPacketCount(), 5u);
}
