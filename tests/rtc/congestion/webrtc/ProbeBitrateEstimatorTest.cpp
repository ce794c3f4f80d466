/*
 * Checks how ProbeBitrateEstimator turns the packets of one probe cluster into a bitrate. Each
 * call to HandleProbeAndEstimateBitrate adds one packet built by Probe. It returns an estimate
 * only once the cluster has enough packets and bytes and its send and receive intervals are
 * plausible. The tests trace the rate from the bytes sent before the last packet over the send
 * interval, and from the bytes received after the first packet over the receive interval. They
 * also cover rejected cluster settings that log errors, and show that
 * FetchAndResetLastEstimatedBitrate hands an estimate out once while last_estimate keeps it.
 */
#include "rtc/congestion/webrtc/ProbeBitrateEstimator.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"

using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::PacedPacketInfo;
using webrtc::PacketResult;
using webrtc::ProbeBitrateEstimator;
using webrtc::Timestamp;

namespace
{
	// Builds the feedback result for one probe packet of cluster clusterId; minProbes and minBytes
	// go into the pacing info as the cluster's minimum probe count and byte size, and the defaults
	// of 5 and 1,000 are what the rejection tests vary.
	PacketResult Probe(
		int clusterId, int64_t sendUs, int64_t receiveUs, int64_t bytes, int minProbes = 5,
		int minBytes = 1000)
	{
		PacketResult packet;

		packet.sent_packet.send_time = Timestamp::Micros(sendUs);
		packet.sent_packet.size = DataSize::Bytes(bytes);
		packet.sent_packet.pacing_info = PacedPacketInfo(clusterId, minProbes, minBytes);
		packet.receive_time = Timestamp::Micros(receiveUs);

		return packet;
	}
} // namespace

TEST(CongestionProbeBitrateEstimator, SaturatedProbeGivesAShareOfTheReceiveRate)
{
	ProbeBitrateEstimator estimator;
	const int64_t t0 { 10000000 };
	const int64_t r0 { 10050000 };

	// 1,000 bytes sent over 8 ms (1 Mbps), 890 received over 8 ms (890 kbps).
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, t0, r0, 360)));
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, t0 + 2000, r0 + 3000, 320)));
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, t0 + 5000, r0 + 6000, 320)));

	// Three packets gave nothing; the fourth completes the cluster, so four packets are enough
	// once the bytes reach the minimum.
	const auto estimate =
		estimator.HandleProbeAndEstimateBitrate(Probe(1, t0 + 8000, r0 + 8000, 250));

	ASSERT_TRUE(estimate);
	// The receive rate is below the send rate, so the expected result is 95 % of 890,000 bps,
	// which is 845,500.
	EXPECT_EQ(estimate->bps(), 845500);

	// Fetched once; the last estimate stays.
	EXPECT_EQ(estimator.FetchAndResetLastEstimatedBitrate(), estimate);
	EXPECT_FALSE(estimator.FetchAndResetLastEstimatedBitrate());
	EXPECT_EQ(estimator.last_estimate(), estimate);
}

TEST(CongestionProbeBitrateEstimator, PlausibilityBoundaries)
{
	const int64_t t0 { 10000000 };
	const int64_t r0 { 10050000 };
	// With 12,000 µs each way the rate is 1,500 × 8 / 0.012 s = 1,000,000 bps. A 6,000 µs receive
	// interval gives 2 Mbps received against 1 Mbps sent and still yields 1 Mbps, but 5,999 µs
	// takes the ratio past two and drops the cluster. One-second intervals give 1,500 × 8 = 12,000
	// bps.
	const struct
	{
		const char* name;
		int64_t sendIntervalUs;
		int64_t receiveIntervalUs;
		std::optional<int64_t> expected;
	} cases[] = {
		// Four 500-byte packets: 1,500 bytes over each interval.
		{ "equal rates", 12000, 12000, 1000000 },
		{ "receive twice as fast", 12000, 6000, 1000000 },
		{ "receive more than twice as fast", 12000, 5999, std::nullopt },
		{ "intervals of one second", 1000000, 1000000, 12000 },
		{ "send interval above one second", 1000001, 1000000, std::nullopt },
		{ "no send interval", 0, 12000, std::nullopt },
		{ "no receive interval", 12000, 0, std::nullopt },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A new estimator for each case, so the packets of earlier cases never join cluster 1.
		ProbeBitrateEstimator estimator;
		std::optional<DataRate> estimate;

		for (int64_t i = 0; i < 4; ++i)
		{
			// Packets go out at i × interval / 3, so the fourth lands exactly on the interval:
			// with 12,000 µs they fall at 0, 4,000, 8,000 and 12,000.
			estimate = estimator.HandleProbeAndEstimateBitrate(
				Probe(1, t0 + i * c.sendIntervalUs / 3, r0 + i * c.receiveIntervalUs / 3, 500));
		}

		// Maps the estimate to its bps value so that a missing estimate compares equal to nullopt.
		EXPECT_EQ(estimate ? std::optional<int64_t>(estimate->bps()) : std::nullopt, c.expected);
	}
}

TEST(CongestionProbeBitrateEstimator, TooFewBytesAndBadClusters)
{
	ProbeBitrateEstimator estimator;

	// Four probes, but 4 × 100 bytes is below 80 % of 1,000.
	for (int64_t i = 0; i < 4; ++i)
	{
		EXPECT_FALSE(
			estimator.HandleProbeAndEstimateBitrate(Probe(2, i * 4000, 50000 + i * 4000, 100)));
	}

	// The capture starts only after the loop, so only the three invalid-cluster calls below are
	// checked, each writing one error line in call order.
	const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);

	EXPECT_FALSE(
		estimator.HandleProbeAndEstimateBitrate(Probe(PacedPacketInfo::kNotAProbe, 0, 1000, 100)));
	// Cluster 3, first with a minimum probe count of 0 and then with a minimum byte size of 0.
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(3, 0, 1000, 100, 0, 1000)));
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(3, 0, 1000, 100, 5, 0)));

	EXPECT_EQ(
		log.sink.lines,
		(std::vector<std::string> {
			"Ewebrtc::ProbeBitrateEstimator::HandleProbeAndEstimateBitrate() | cluster_id == kNotAProbe",
			"Ewebrtc::ProbeBitrateEstimator::HandleProbeAndEstimateBitrate() | probe_cluster_min_probes "
			"must be > 0",
			"Ewebrtc::ProbeBitrateEstimator::HandleProbeAndEstimateBitrate() | probe_cluster_min_bytes "
			"must be > 0" }));
}

TEST(CongestionProbeBitrateEstimator, OldClustersAreForgotten)
{
	for (const bool laterPacket : { false, true })
	{
		SCOPED_TRACE(laterPacket ? "a packet 1 s after the cluster's last" : "no later packet");

		// A fresh estimator for each case, so cluster 1 starts empty both times.
		ProbeBitrateEstimator estimator;

		// Three packets of cluster 1, 4 ms apart, are one short of an estimate; the fourth packet
		// below would give 1,500 bytes over 12 ms.
		for (int64_t i = 0; i < 3; ++i)
		{
			estimator.HandleProbeAndEstimateBitrate(Probe(1, i * 4000, 50000 + i * 4000, 500));
		}

		// Another cluster's packet arriving just over 1 s after the last one
		// of the first cluster drops it.
		if (laterPacket)
		{
			// Its receive time is 1,058,001 − 58,000 = 1,000,001 µs after cluster 1's last
			// receive, while its send time is only 992 ms after cluster 1's last send, so
			// forgetting follows the receive time.
			estimator.HandleProbeAndEstimateBitrate(Probe(2, 1000000, 1058001, 500));
		}

		const auto estimate = estimator.HandleProbeAndEstimateBitrate(Probe(1, 12000, 62000, 500));

		// Once cluster 1 is forgotten, the last packet starts it over alone and gives no estimate.
		EXPECT_EQ(estimate.has_value(), !laterPacket);
	}
}
