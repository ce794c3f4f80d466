/*
 * Drives DelayBasedBwe directly with single-packet feedback reports built by OnePacket, each
 * carrying one 1,000-byte packet. GrowingQueue makes every packet arrive 5 ms later, relative to
 * its send time, than the one before. Overuse feeds such packets until the detector reports
 * overuse, so later tests can start from that state. The tests cover a report with no received
 * packet, probe results weighed against overuse, halving on overuse without an acknowledged rate,
 * the feedback gap that resets the detector, and the estimate queries.
 */
#include "rtc/congestion/webrtc/DelayBasedBwe.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::BandwidthUsage;
using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::DelayBasedBwe;
using webrtc::PacketResult;
using webrtc::TimeDelta;
using webrtc::Timestamp;
using webrtc::TransportPacketsFeedback;

namespace
{
	TransportPacketsFeedback OnePacket(Timestamp send, Timestamp receive, Timestamp feedback)
	{
		TransportPacketsFeedback report;
		PacketResult packet;

		packet.sent_packet.send_time = send;
		packet.sent_packet.size = DataSize::Bytes(1000);
		packet.receive_time = receive;
		report.feedback_time = feedback;
		report.packet_feedbacks.push_back(packet);

		return report;
	}

	struct GrowingQueue
	{
		// Packets sent every 10 ms and received every 15 ms, each reported alone.
		DelayBasedBwe::Result Next(DelayBasedBwe& bwe, std::optional<DataRate> acked = std::nullopt)
		{
			// Each step adds 10 ms to the send time and 15 ms to the receive time, so the one-way
			// delay grows by 5 ms per packet: the first packet goes out at 10.010 s and lands at
			// 10.115 s.
			this->send += TimeDelta::Millis(10);
			this->receive += TimeDelta::Millis(15);

			return bwe.IncomingPacketFeedbackVector(
				OnePacket(this->send, this->receive, this->Feedback()), acked, std::nullopt, std::nullopt,
				false);
		}

		// Feedback always comes 20 ms after the newest receive time, so successive feedback times
		// are also 15 ms apart.
		Timestamp Feedback() const { return this->receive + TimeDelta::Millis(20); }

		Timestamp send { Timestamp::Seconds(10) };
		Timestamp receive { Timestamp::Millis(10100) };
	};

	// A detector driven into overuse.
	GrowingQueue Overuse(DelayBasedBwe& bwe)
	{
		GrowingQueue queue;

		// Stops at the first overusing verdict or after 40 packets, so the returned queue holds
		// the times of the packet that tipped the detector.
		for (int i = 0; i < 40 && bwe.DetectorState() != BandwidthUsage::kBwOverusing; ++i)
		{
			queue.Next(bwe);
		}

		EXPECT_EQ(bwe.DetectorState(), BandwidthUsage::kBwOverusing);

		return queue;
	}
} // namespace

TEST(CongestionDelayBasedBwe, NoReceivedPacketNoUpdate)
{
	const KeyValueTable config;
	DelayBasedBwe bwe(&config, nullptr);
	// A plus-infinity receive time marks the only packet as not received.
	TransportPacketsFeedback report =
		OnePacket(Timestamp::Seconds(10), Timestamp::PlusInfinity(), Timestamp::Seconds(11));

	const auto result = bwe.IncomingPacketFeedbackVector(
		report, DataRate::BitsPerSec(500000), DataRate::BitsPerSec(800000), std::nullopt, false);

	EXPECT_FALSE(result.updated);
	EXPECT_FALSE(result.probe);
}

TEST(CongestionDelayBasedBwe, ProbeRateWinsUnlessOverusing)
{
	const KeyValueTable config;
	DelayBasedBwe bwe(&config, nullptr);

	const auto result = bwe.IncomingPacketFeedbackVector(
		OnePacket(Timestamp::Seconds(10), Timestamp::Millis(10050), Timestamp::Millis(10100)),
		DataRate::BitsPerSec(500000), DataRate::BitsPerSec(800000), std::nullopt, false);

	EXPECT_TRUE(result.updated);
	EXPECT_TRUE(result.probe);
	// With no overuse, the 800 kbps probe rate is taken over the 500 kbps acknowledged rate.
	EXPECT_EQ(result.target_bitrate.bps(), 800000);

	DelayBasedBwe overusing(&config, nullptr);

	overusing.SetStartBitrate(DataRate::BitsPerSec(1000000));

	GrowingQueue queue = Overuse(overusing);

	// Advances the queue by hand to the next packet, so the same growing delay continues while a 5
	// Mbps probe result is offered.
	queue.send += TimeDelta::Millis(10);
	queue.receive += TimeDelta::Millis(15);

	const auto ignored = overusing.IncomingPacketFeedbackVector(
		OnePacket(queue.send, queue.receive, queue.Feedback()), std::nullopt,
		DataRate::BitsPerSec(5000000), std::nullopt, false);

	EXPECT_FALSE(ignored.probe);
	EXPECT_LT(ignored.target_bitrate.bps(), 5000000);
}

TEST(CongestionDelayBasedBwe, OveruseWithoutThroughputHalvesTheEstimate)
{
	const KeyValueTable config;
	DelayBasedBwe bwe(&config, nullptr);

	bwe.SetStartBitrate(DataRate::BitsPerSec(1000000));

	GrowingQueue queue;
	std::optional<DelayBasedBwe::Result> first;
	std::vector<uint32_t> ssrcs;
	DataRate before;

	for (int i = 0; i < 40 && !first; ++i)
	{
		// Read before each packet, so when the loop ends `before` holds the estimate just ahead of
		// the packet that caused overuse.
		ASSERT_TRUE(bwe.LatestEstimate(&ssrcs, &before));

		const auto result = queue.Next(bwe);

		if (bwe.DetectorState() == BandwidthUsage::kBwOverusing)
		{
			first = result;
		}
	}

	// Until then the estimate rose from the start rate.
	ASSERT_TRUE(first);
	EXPECT_GT(before.bps(), 1000000);
	EXPECT_TRUE(first->updated);
	EXPECT_FALSE(first->probe);
	// No acknowledged rate is given, so the back-off works from the previous estimate alone and
	// lands on exactly half of it.
	EXPECT_EQ(first->target_bitrate.bps(), before.bps() / 2);
}

TEST(CongestionDelayBasedBwe, FeedbackGapOfTwoSecondsKeepsTheDetector)
{
	const struct
	{
		TimeDelta gap;
		BandwidthUsage stateAfter;
	} cases[] = {
		{ TimeDelta::Seconds(2), BandwidthUsage::kBwOverusing },
		{ TimeDelta::Micros(2000001), BandwidthUsage::kBwNormal },
	};

	// Exactly 2 s between feedbacks keeps the detector; one microsecond more replaces it with a
	// fresh one.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.gap.us());

		const KeyValueTable config;
		DelayBasedBwe bwe(&config, nullptr);
		const GrowingQueue queue = Overuse(bwe);

		// The last packet reported again, in its own group: no new delta, so a
		// kept detector keeps its verdict and a new one starts normal.
		bwe.IncomingPacketFeedbackVector(
			OnePacket(queue.send, queue.receive, queue.Feedback() + c.gap), std::nullopt, std::nullopt,
			std::nullopt, false);

		EXPECT_EQ(bwe.DetectorState(), c.stateAfter);
	}
}

TEST(CongestionDelayBasedBwe, QueriesAndDirectOveruse)
{
	const KeyValueTable config;
	DelayBasedBwe bwe(&config, nullptr);
	std::vector<uint32_t> ssrcs;
	DataRate bitrate;

	// Nothing is known before a start bitrate is set.
	EXPECT_FALSE(bwe.LatestEstimate(&ssrcs, &bitrate));

	bwe.SetStartBitrate(DataRate::BitsPerSec(1000000));
	ASSERT_TRUE(bwe.LatestEstimate(&ssrcs, &bitrate));
	EXPECT_EQ(ssrcs, std::vector<uint32_t> { 0u });
	EXPECT_EQ(bitrate.bps(), 1000000);
	// A null output pointer for either value makes the query fail.
	EXPECT_FALSE(bwe.LatestEstimate(nullptr, &bitrate));
	EXPECT_FALSE(bwe.LatestEstimate(&ssrcs, nullptr));

	// A forced overuse backs off from the given throughput.
	const DataRate backedOff =
		bwe.TriggerOveruse(Timestamp::Seconds(10), DataRate::BitsPerSec(800000));

	EXPECT_LT(backedOff.bps(), 800000);
	EXPECT_GT(bwe.GetExpectedBwePeriod().ms(), 0);
}
