/*
 * Exercises IntervalBudget's byte accounting and PacedSender's timing, rate setup, probing,
 * pausing and congestion window, all driven by a TestClock and an empty KeyValueTable config.
 * RecordingRouter answers the pacer's padding requests with ProbationGenerator packets and logs
 * both the requested sizes and each sent packet with its cluster info. The tests rely on a call
 * order: a positive SetPacingRates must come before InsertPacket counts anything. The media budget
 * picks up a new rate only at the next Process.
 */
#include "rtc/congestion/webrtc/PacedSender.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/IntervalBudget.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/ProbationGenerator.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::IntervalBudget;
using webrtc::PacedPacketInfo;
using webrtc::PacedSender;

namespace
{
	// Hands out real probation packets and records what the pacer sends.
	class RecordingRouter : public webrtc::PacketRouter
	{
	public:
		// One entry per SendPacket call; tests compare info against GetPacingInfo and sum size
		// against probe targets.
		struct Sent
		{
			size_t size;
			PacedPacketInfo info;
		};

	public:
		void SendPacket(RTC::RTP::Packet* packet, const PacedPacketInfo& clusterInfo) override
		{
			this->sent.push_back({ packet->GetLength(), clusterInfo });
		}

		RTC::RTP::Packet* GeneratePadding(size_t size) override
		{
			// Recording the asked size lets tests check how many bytes the pacer wants per probe
			// tick.
			this->requested.push_back(size);

			return this->generator.GetNextPacket(size);
		}

	public:
		RTC::RTP::ProbationGenerator generator;
		std::vector<size_t> requested;
		std::vector<Sent> sent;
	};
} // namespace

TEST(CongestionIntervalBudget, MaximumDebtAndClamp)
{
	// 1000 kbps: 500 ms hold 62,500 bytes and 10 ms add 1,250.
	{
		// 1000 kbps is 125,000 bytes per second, so 10 ms add 1,250 bytes and 500 ms hold 62,500.
		IntervalBudget budget(1000);

		budget.IncreaseBudget(10);
		EXPECT_EQ(budget.bytes_remaining(), 1250u);

		// 1000 ms would be 125,000 bytes, but the budget stops at 62,500, giving a ratio of 1.
		budget.IncreaseBudget(1000);
		EXPECT_EQ(budget.bytes_remaining(), 62500u);
		EXPECT_DOUBLE_EQ(budget.budget_ratio(), 1.0);
	}
	// Debt is paid off; unused budget does not carry over.
	{
		IntervalBudget budget(1000);

		// 10,000 bytes used and 1,250 added leave -8,750, a ratio of -8,750 / 62,500;
		// bytes_remaining reports a negative balance as 0.
		budget.UseBudget(10000);
		budget.IncreaseBudget(10);
		EXPECT_DOUBLE_EQ(budget.budget_ratio(), -8750.0 / 62500.0);
		EXPECT_EQ(budget.bytes_remaining(), 0u);

		// Starting from -8,750, 1000 ms fill to the 62,500 cap, and 57,500 used leave 5,000. The
		// next 10 ms give 1,250, not 6,250, because that 5,000 is dropped.
		budget.IncreaseBudget(1000);
		budget.UseBudget(57500);
		EXPECT_EQ(budget.bytes_remaining(), 5000u);
		budget.IncreaseBudget(10);
		EXPECT_EQ(budget.bytes_remaining(), 1250u);
	}
	// With underuse build-up the remainder accumulates.
	{
		// The second argument enables underuse build-up, so two 10 ms steps add to 2,500.
		IntervalBudget budget(1000, true);

		budget.IncreaseBudget(10);
		budget.IncreaseBudget(10);
		EXPECT_EQ(budget.bytes_remaining(), 2500u);
	}
	// The debt stops at the maximum.
	{
		IntervalBudget budget(1000);

		// 100,000 bytes would exceed the 62,500 maximum debt, so the ratio stops at -1.
		budget.UseBudget(100000);
		EXPECT_DOUBLE_EQ(budget.budget_ratio(), -1.0);
	}
	// A lower rate clamps what remains.
	{
		IntervalBudget budget(1000, true);

		// 480 ms at 1000 kbps is 60,000 bytes. At 100 kbps, 500 ms hold only 6,250, so
		// set_target_rate_kbps cuts the remainder to that.
		budget.IncreaseBudget(480);
		ASSERT_EQ(budget.bytes_remaining(), 60000u);
		budget.set_target_rate_kbps(100);
		EXPECT_EQ(budget.bytes_remaining(), 6250u);
		EXPECT_EQ(budget.target_rate_kbps(), 100);
	}
	// No rate, no ratio.
	EXPECT_EQ(IntervalBudget(0).budget_ratio(), 0.0);
}

TEST(CongestionPacedSender, IdleAndPausedIntervals)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	// All cases run in order on one pacer, each measured from its own Process. Running, the step
	// is 5 ms less the time since (3 ms gives 2, floor 0). Paused, it is 500 ms less the time
	// since (200 ms gives 300).
	const struct
	{
		uint64_t sinceProcessMs;
		bool paused;
		int64_t expected;
	} cases[] = {
		{ 0, false, 5 },  { 3, false, 2 },    { 5, false, 0 },  { 50, false, 0 },
		{ 0, true, 500 }, { 200, true, 300 }, { 600, true, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.sinceProcessMs << " ms, paused " << c.paused);

		// The pause state is set before Process so that it governs the interval measured
		// afterwards.
		c.paused ? pacer.Pause() : pacer.Resume();
		pacer.Process();
		clock.AdvanceMs(c.sinceProcessMs);

		EXPECT_EQ(pacer.TimeUntilNextProcess(), c.expected);
	}
}

TEST(CongestionPacedSender, LongGapIsLoggedAndCappedToOneStep)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	// 1,000,000 bps is 1000 kbps.
	pacer.SetPacingRates(1000000u, 0u);
	clock.AdvanceMs(2500);

	{
		const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

		// The first Process sees 2,500 ms since construction, over the 2,000 ms limit.
		pacer.Process();

		ASSERT_EQ(log.sink.lines.size(), 1u);
		EXPECT_EQ(
			log.sink.lines[0], "Wwebrtc::PacedSender::UpdateTimeAndGetElapsedMs() | elapsed time (2500 "
												 "ms) longer than expected, "
												 "limiting to 2000 ms");
	}

	// Only 30 ms of budget at 1000 kbps.
	EXPECT_EQ(pacer.GetMediaBudget().bytes_remaining(), 3750u);

	// 2000 ms exactly is not long.
	const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

	// Exactly 2,000 ms logs nothing, so the limit is exceeded only when the gap is longer.
	clock.AdvanceMs(2000);
	pacer.Process();
	EXPECT_TRUE(log.sink.lines.empty());
}

TEST(CongestionPacedSender, InsertPacketAccountsOnlyOnceARateIsSet)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	{
		const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);

		// No rate set yet: error logged, packet not counted.
		pacer.InsertPacket(1000);
		// A zero rate is refused with its own error, so the next insert is refused too.
		pacer.SetPacingRates(0u, 0u);
		pacer.InsertPacket(1000);

		EXPECT_EQ(
			log.sink.lines, (std::vector<std::string> {
												"Ewebrtc::PacedSender::InsertPacket() | SetPacingRates() must be called "
												"before InsertPacket()",
												"Ewebrtc::PacedSender::SetPacingRates() | pacing rate must be > 0",
												"Ewebrtc::PacedSender::InsertPacket() | SetPacingRates() must be called "
												"before InsertPacket()" }));
	}

	EXPECT_EQ(pacer.GetPacketCounter(), 0u);
	EXPECT_EQ(pacer.GetOutstandingBytes(), 0);

	// The pacing rate in kbps and the padding budget take effect at once: 800,000 bps gives 800
	// kbps, and 80,000 bps gives 80.
	pacer.SetPacingRates(800000u, 80000u);
	EXPECT_EQ(pacer.GetPacingBitrateKbps(), 800u);
	EXPECT_EQ(pacer.GetPaddingBudget().target_rate_kbps(), 80);
	// The media budget takes the rate at the next Process.
	EXPECT_EQ(pacer.GetMediaBudget().target_rate_kbps(), 0);

	// With a rate set, each insert adds one packet and its size to the outstanding bytes.
	pacer.InsertPacket(1000);
	EXPECT_EQ(pacer.GetPacketCounter(), 1u);
	EXPECT_EQ(pacer.GetOutstandingBytes(), 1000);

	clock.AdvanceMs(10);
	pacer.Process();
	EXPECT_EQ(pacer.GetMediaBudget().target_rate_kbps(), 800);

	// A window stops nothing but says congested.
	pacer.SetCongestionWindow(1000);
	// A 1,000-byte window with 1,000 bytes outstanding is congested; -1 ends congestion with the
	// same bytes outstanding.
	EXPECT_TRUE(pacer.Congested());
	pacer.SetCongestionWindow(-1);
	EXPECT_FALSE(pacer.Congested());
}

TEST(CongestionPacedSender, ProbesThroughTheRouterWithTheClusterInfo)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	pacer.SetPacingRates(300000u, 0u);
	// Without a probe cluster the pacing info equals a default PacedPacketInfo.
	EXPECT_EQ(pacer.GetPacingInfo(), PacedPacketInfo());

	pacer.CreateProbeCluster(1000000, 7);
	// A new cluster is due at once.
	EXPECT_EQ(pacer.TimeUntilNextProcess(), 0);

	const PacedPacketInfo info = pacer.GetPacingInfo();

	// The pacer fills in the minimum probe count and bytes itself; only the id and bitrate come
	// from the call.
	EXPECT_EQ(info.probe_cluster_id, 7);
	EXPECT_EQ(info.send_bitrate_bps, 1000000);
	EXPECT_EQ(info.probe_cluster_min_probes, 5);
	EXPECT_EQ(info.probe_cluster_min_bytes, 1875);

	pacer.Process();

	// 1 Mbps with a 1 ms probe delta: 250 bytes per tick, the generator's
	// packets added until that much went out.
	ASSERT_FALSE(router.sent.empty());
	EXPECT_EQ(router.requested.front(), 250u);

	size_t sent { 0u };

	for (const auto& packet : router.sent)
	{
		EXPECT_EQ(packet.info, info);
		sent += packet.size;
	}

	EXPECT_GE(sent, 250u);
	// Without the last packet the sum is below 250, so the pacer stops asking once a tick's bytes
	// are covered.
	EXPECT_LT(sent - router.sent.back().size, 250u);
	// Probe packets count as outstanding data just like inserted ones.
	EXPECT_EQ(pacer.GetOutstandingBytes(), static_cast<int64_t>(sent));

	// Drive the cluster to completion: it then stops probing.
	for (int tick = 0; tick < 50 && pacer.GetPacingInfo().probe_cluster_id == 7; ++tick)
	{
		// At least 1 ms per tick so the clock moves even when a process is due now; the 50-tick
		// cap keeps a stuck cluster from looping forever.
		clock.AdvanceMs(static_cast<uint64_t>(std::max<int64_t>(pacer.TimeUntilNextProcess(), 1)));
		pacer.Process();
	}

	EXPECT_EQ(pacer.GetPacingInfo(), PacedPacketInfo());

	size_t total { 0u };

	for (const auto& packet : router.sent)
	{
		total += packet.size;
	}

	// A finished cluster has sent at least its minimum bytes and packet count.
	EXPECT_GE(total, 1875u);
	EXPECT_GE(router.sent.size(), 5u);
}

TEST(CongestionPacedSender, PausedPacerNeitherRefillsNorProbes)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	pacer.SetPacingRates(1000000u, 0u);
	pacer.CreateProbeCluster(1000000, 1);
	pacer.Pause();
	clock.AdvanceMs(20);
	// While paused, 20 ms neither refills the media budget nor sends probes, even with a cluster
	// waiting.
	pacer.Process();

	EXPECT_TRUE(router.sent.empty());
	EXPECT_EQ(pacer.GetMediaBudget().bytes_remaining(), 0u);

	pacer.Resume();
	clock.AdvanceMs(20);
	pacer.Process();

	EXPECT_FALSE(router.sent.empty());
}

TEST(CongestionPacedSender, CongestionWindowHoldsProbesBack)
{
	TestClock clock(10000);
	RecordingRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	pacer.SetPacingRates(1000000u, 0u);
	pacer.SetCongestionWindow(5000);
	// Outstanding data equal to the window makes the pacer congested before the cluster's first
	// Process.
	pacer.UpdateOutstandingData(5000);
	pacer.CreateProbeCluster(1000000, 1);
	pacer.Process();

	EXPECT_TRUE(router.sent.empty());
	// Still probing: nothing was sent, so the cluster waits.
	EXPECT_EQ(pacer.GetPacingInfo().probe_cluster_id, 1);
}

TEST(CongestionPacedSender, RouterWithoutAPacketEndsTheBurst)
{
	// Counts calls only; returning no padding packet must not be treated as something sent.
	class EmptyRouter : public webrtc::PacketRouter
	{
	public:
		void SendPacket(RTC::RTP::Packet* /*packet*/, const PacedPacketInfo& /*info*/) override
		{
			this->sent++;
		}
		RTC::RTP::Packet* GeneratePadding(size_t /*size*/) override
		{
			this->asked++;

			return nullptr;
		}

		int asked { 0 };
		int sent { 0 };
	};

	TestClock clock(10000);
	EmptyRouter router;
	const KeyValueTable config;
	PacedSender pacer(&router, &config);

	pacer.SetPacingRates(1000000u, 0u);
	pacer.CreateProbeCluster(1000000, 1);
	// One Process asks once, gets nothing, and ends that burst without counting any bytes or
	// finishing the cluster.
	pacer.Process();

	// Asked once, nothing sent, the cluster still waiting.
	EXPECT_EQ(router.asked, 1);
	EXPECT_EQ(router.sent, 0);
	EXPECT_EQ(pacer.GetOutstandingBytes(), 0);
	EXPECT_EQ(pacer.GetPacingInfo().probe_cluster_id, 1);
}
