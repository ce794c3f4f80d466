/*
 * Exercises the prober that schedules probe packets for clusters of target bitrate. Tests create
 * clusters with CreateProbeCluster(bitrate, time, id), report sent probes with ProbeSent, and read
 * the schedule through TimeUntilNextProbe, IsProbing, GetState and CurrentCluster. A cluster ends
 * once both its minimum probe count and minimum bytes are sent, after which the prober is
 * suspended; a new cluster, or a media packet of at least 200 bytes while a cluster waits, starts
 * probing again. Trial strings set the minimums, and errors and warnings are captured through the
 * bwe log tag.
 */
#include "rtc/congestion/webrtc/BitrateProber.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::BitrateProber;

TEST(CongestionBitrateProber, ClusterSizesAndBytesPerTick)
{
	// Minimum bytes are the bitrate over the minimum duration: 1,000,000 bps for 30 ms is 3,750
	// bytes, and the defaults match 15 ms (1,875, and 562 truncated from 562.5). Bytes per tick
	// grow with the bitrate.
	const struct
	{
		const char* behavior;
		int bitrate;
		int minProbes;
		int minBytes;
		size_t perTick;
	} cases[] = {
		{ "", 1000000, 5, 1875, 250u },
		{ "", 300000, 5, 562, 75u },
		{ "min_probe_packets_sent:10,min_probe_duration:30ms,min_probe_delta:2ms", 1000000, 10, 3750,
			500u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.behavior);

		const KeyValueTable config { { "WebRTC-Bwe-ProbingBehavior", c.behavior } };
		BitrateProber prober(&config);

		// No cluster yet, so no recommended size.
		EXPECT_EQ(prober.RecommendedMinProbeSize(), 0u);
		prober.CreateProbeCluster(c.bitrate, 1000, 3);

		const auto info = prober.CurrentCluster();

		ASSERT_TRUE(info);
		EXPECT_EQ(info->send_bitrate_bps, c.bitrate);
		EXPECT_EQ(info->probe_cluster_id, 3);
		EXPECT_EQ(info->probe_cluster_min_probes, c.minProbes);
		EXPECT_EQ(info->probe_cluster_min_bytes, c.minBytes);
		EXPECT_EQ(prober.RecommendedMinProbeSize(), c.perTick);
	}
}

TEST(CongestionBitrateProber, BehaviorOverridesConfiguration)
{
	// The duration comes from the configuration trial, 800,000 bps over 20 ms giving 2,000 bytes,
	// while the probe count comes from the behaviour trial.
	const KeyValueTable config {
		{ "WebRTC-Bwe-ProbingConfiguration", "min_probe_packets_sent:7,min_probe_duration:20ms" },
		{ "WebRTC-Bwe-ProbingBehavior", "min_probe_packets_sent:9" },
	};
	BitrateProber prober(&config);

	prober.CreateProbeCluster(800000, 0, 1);

	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_min_probes, 9);
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_min_bytes, 2000);
}

TEST(CongestionBitrateProber, ProbeScheduleAndLateProbe)
{
	const KeyValueTable config;
	BitrateProber prober(&config);

	EXPECT_EQ(prober.GetState(), BitrateProber::ProbingState::kInactive);
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), -1);

	prober.CreateProbeCluster(1000000, 1000, 1);
	EXPECT_TRUE(prober.IsProbing());
	// Due at once at the cluster's creation time.
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), 0);

	// 300 bytes at 1 Mbps take 2.4 ms: the next probe is due at 1002 ms.
	prober.ProbeSent(1000, 300);
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), 2);
	EXPECT_EQ(prober.TimeUntilNextProbe(1004), 0);

	{
		const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

		// Three ms past the due time is still accepted; four ms logs a warning and returns -1.
		EXPECT_EQ(prober.TimeUntilNextProbe(1005), 0);
		EXPECT_TRUE(log.sink.lines.empty());
		EXPECT_EQ(prober.TimeUntilNextProbe(1006), -1);
		EXPECT_EQ(
			log.sink.lines,
			std::vector<std::string> { "Wwebrtc::BitrateProber::TimeUntilNextProbe() | probe delay too "
																 "high [next_ms:1002, now_ms:1006]" });
	}

	// Zero bytes change nothing.
	{
		const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);

		// Rejected with an error; the due time stays 1002.
		prober.ProbeSent(1002, 0);
		EXPECT_EQ(
			log.sink.lines,
			std::vector<std::string> { "Ewebrtc::BitrateProber::ProbeSent() | bytes must be > 0" });
		EXPECT_EQ(prober.TimeUntilNextProbe(1002), 0);
	}

	// Four more probes of 400 bytes: 5 probes and 1,900 bytes complete it.
	for (int64_t now = 1002; now < 1010; now += 2)
	{
		EXPECT_TRUE(prober.IsProbing());
		prober.ProbeSent(now, 400);
	}

	// 300 + 4 × 400 = 1,900 bytes meets the 1,875-byte minimum together with the fifth probe.
	EXPECT_FALSE(prober.IsProbing());
	EXPECT_EQ(prober.GetState(), BitrateProber::ProbingState::kSuspended);
	EXPECT_FALSE(prober.CurrentCluster());

	// A new cluster reactivates at once.
	prober.CreateProbeCluster(500000, 1100, 2);
	EXPECT_TRUE(prober.IsProbing());
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_id, 2);
}

TEST(CongestionBitrateProber, MinimumsMustBothBeMet)
{
	const KeyValueTable config;
	BitrateProber prober(&config);

	prober.CreateProbeCluster(1000000, 1000, 1);

	// Enough bytes, too few probes.
	prober.ProbeSent(1000, 2000);
	for (int64_t now = 1016; now < 1064; now += 16)
	{
		prober.ProbeSent(now, 10);
	}

	// Four probes so far; the fifth completes the cluster although the first already met the byte
	// minimum.
	EXPECT_TRUE(prober.IsProbing());
	prober.ProbeSent(1064, 10);
	EXPECT_FALSE(prober.IsProbing());
}

TEST(CongestionBitrateProber, QueueAgeingAndInvalidCalls)
{
	const KeyValueTable config;
	BitrateProber prober(&config);

	// A second cluster queues behind the first.
	prober.CreateProbeCluster(1000000, 1000, 1);
	prober.CreateProbeCluster(2000000, 1000, 2);
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_id, 1);

	// 5000 ms later both stay; 5001 ms later both are dropped.
	prober.CreateProbeCluster(3000000, 6000, 3);
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_id, 1);
	prober.CreateProbeCluster(4000000, 6001, 4);
	// Cluster 4 at 6001 ms drops the clusters created 5001 ms earlier, leaving cluster 3 first.
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_id, 3);

	const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);

	// Each of these calls logs one error and changes nothing.
	prober.CreateProbeCluster(0, 6001, 5);
	prober.SetEnabled(false);
	EXPECT_FALSE(prober.IsProbing());
	prober.CreateProbeCluster(1000000, 6001, 6);
	prober.ProbeSent(6001, 100);

	EXPECT_EQ(
		log.sink.lines, (std::vector<std::string> {
											"Ewebrtc::BitrateProber::CreateProbeCluster() | bitrate must be > 0",
											"Ewebrtc::BitrateProber::CreateProbeCluster() | probing disabled",
											"Ewebrtc::BitrateProber::ProbeSent() | probing not active" }));
}

TEST(CongestionBitrateProber, LargeMediaPacketRestartsQueuedClusters)
{
	const KeyValueTable config;
	BitrateProber prober(&config);

	prober.CreateProbeCluster(1000000, 1000, 1);
	prober.SetEnabled(false);
	prober.SetEnabled(true);
	// Disabling and re-enabling leaves cluster 1 queued but inactive.
	ASSERT_EQ(prober.GetState(), BitrateProber::ProbingState::kInactive);

	prober.OnIncomingPacket(199);
	EXPECT_FALSE(prober.IsProbing());
	prober.OnIncomingPacket(200);
	EXPECT_TRUE(prober.IsProbing());
	// The queued cluster is due at once, 4000 ms after its creation.
	EXPECT_EQ(prober.TimeUntilNextProbe(5000), 0);
}
