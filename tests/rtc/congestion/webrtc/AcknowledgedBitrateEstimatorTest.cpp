#include "rtc/congestion/webrtc/AcknowledgedBitrateEstimator.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/BitrateEstimator.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::AcknowledgedBitrateEstimator;
using webrtc::BitrateEstimator;
using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::PacketResult;
using webrtc::Timestamp;

namespace
{
	PacketResult Received(int64_t sendMs, int64_t receiveMs, int64_t bytes)
	{
		PacketResult packet;

		packet.sent_packet.send_time = Timestamp::Millis(sendMs);
		packet.sent_packet.size = DataSize::Bytes(bytes);
		packet.receive_time = Timestamp::Millis(receiveMs);

		return packet;
	}

	// 1,000-byte packets every 10 ms (800 kbps) received from `fromMs` to
	// `toMs`, both included.
	std::vector<PacketResult> Steady(int64_t fromMs, int64_t toMs, int64_t bytes = 1000)
	{
		std::vector<PacketResult> packets;

		for (int64_t t = fromMs; t <= toMs; t += 10)
		{
			packets.push_back(Received(t - 50, t, bytes));
		}

		return packets;
	}
} // namespace

TEST(CongestionAcknowledgedBitrateEstimator, FirstEstimateAfterTheInitialWindow)
{
	const KeyValueTable config;
	AcknowledgedBitrateEstimator estimator(&config);

	estimator.IncomingPacketFeedbackVector(Steady(10000, 10490));

	// 490 ms of the 500 ms initial window: no estimate, but a partial rate.
	EXPECT_FALSE(estimator.bitrate());
	ASSERT_TRUE(estimator.PeekRate());
	EXPECT_EQ(estimator.PeekRate()->bps(), 50000 * 8000 / 490);

	estimator.IncomingPacketFeedbackVector(Steady(10500, 10500));

	ASSERT_TRUE(estimator.bitrate());
	EXPECT_EQ(estimator.bitrate()->bps(), 800000);

	// Afterwards a sample every 150 ms; an equal sample keeps the estimate.
	estimator.IncomingPacketFeedbackVector(Steady(10510, 10650));
	EXPECT_EQ(estimator.bitrate()->bps(), 800000);
}

TEST(CongestionAcknowledgedBitrateEstimator, ConfiguredInitialWindowWithinLimits)
{
	const struct
	{
		const char* value;
		int64_t firstEstimateAtMs;
	} cases[] = {
		{ "initial_window_ms:200", 10200 },
		// Outside 150..1000: refused, the default stays.
		{ "initial_window_ms:100", 10500 },
		{ "initial_window_ms:1001", 10500 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.value);

		const KeyValueTable config { { BitrateEstimator::kBweThroughputWindowConfig, c.value } };
		AcknowledgedBitrateEstimator estimator(&config);

		estimator.IncomingPacketFeedbackVector(Steady(10000, c.firstEstimateAtMs - 10));
		EXPECT_FALSE(estimator.bitrate());
		estimator.IncomingPacketFeedbackVector(Steady(c.firstEstimateAtMs, c.firstEstimateAtMs));
		EXPECT_TRUE(estimator.bitrate());
	}
}

TEST(CongestionAcknowledgedBitrateEstimator, TimeGoingBackwardsRestartsTheWindow)
{
	const KeyValueTable config;
	AcknowledgedBitrateEstimator estimator(&config);

	estimator.IncomingPacketFeedbackVector(Steady(10000, 10300));
	ASSERT_TRUE(estimator.PeekRate());

	// Back by 200 ms: the window and its bytes start over without a sample.
	estimator.IncomingPacketFeedbackVector({ Received(10000, 10100, 1000) });
	EXPECT_FALSE(estimator.PeekRate());
	EXPECT_FALSE(estimator.bitrate());

	// A full initial window from the restart is needed again.
	estimator.IncomingPacketFeedbackVector(Steady(10110, 10590));
	EXPECT_FALSE(estimator.bitrate());
	estimator.IncomingPacketFeedbackVector(Steady(10600, 10600));
	ASSERT_TRUE(estimator.bitrate());
	EXPECT_EQ(estimator.bitrate()->bps(), 800000);
}

TEST(CongestionAcknowledgedBitrateEstimator, GapLongerThanTheWindowKeepsTheRemainder)
{
	const KeyValueTable config;
	BitrateEstimator estimator(&config);

	estimator.Update(Timestamp::Millis(10000), DataSize::Bytes(1000), false);
	estimator.Update(Timestamp::Millis(10100), DataSize::Bytes(1000), false);
	// 1,300 ms later: the sum empties and 1,400 % 500 = 400 ms of window remain.
	estimator.Update(Timestamp::Millis(11400), DataSize::Bytes(1000), false);

	ASSERT_TRUE(estimator.PeekRate());
	EXPECT_EQ(estimator.PeekRate()->bps(), 1000 * 8000 / 400);
	EXPECT_FALSE(estimator.bitrate());
}

TEST(CongestionAcknowledgedBitrateEstimator, AlrEndMakesTheFilterFollowFaster)
{
	const KeyValueTable config;
	AcknowledgedBitrateEstimator plain(&config);
	AcknowledgedBitrateEstimator afterAlr(&config);

	for (auto* estimator : { &plain, &afterAlr })
	{
		estimator->IncomingPacketFeedbackVector(Steady(10000, 10500));
		ASSERT_EQ(estimator->bitrate()->bps(), 800000);
	}

	// A packet sent after the ALR end raises the variance once.
	afterAlr.SetAlrEndedTime(Timestamp::Millis(10455));

	// Twice the rate for one window.
	for (auto* estimator : { &plain, &afterAlr })
	{
		estimator->IncomingPacketFeedbackVector(Steady(10510, 10650, 2000));
		estimator->IncomingPacketFeedbackVector(Steady(10660, 10660, 2000));
	}

	const int64_t plainRate = plain.bitrate()->bps();
	const int64_t afterAlrRate = afterAlr.bitrate()->bps();

	EXPECT_GT(plainRate, 800000);
	EXPECT_GT(afterAlrRate, plainRate);
	EXPECT_LT(afterAlrRate, 1600000);
}

TEST(CongestionAcknowledgedBitrateEstimator, UncertaintyScalesWithTheDistance)
{
	// With the default cap of 0 the sample's uncertainty is
	// 10 × |estimate − sample| / estimate; its square weighs the old estimate
	// against the predicted variance 50 + 5 that weighs the sample.
	const KeyValueTable config;
	BitrateEstimator estimator(&config);

	for (int64_t t = 10000; t <= 10500; t += 10)
	{
		estimator.Update(Timestamp::Millis(t), DataSize::Bytes(1000), false);
	}

	ASSERT_EQ(estimator.bitrate()->bps(), 800000);

	for (int64_t t = 10510; t <= 10660; t += 10)
	{
		estimator.Update(Timestamp::Millis(t), DataSize::Bytes(2000), false);
	}

	// The window closing at 10,650 ms holds 1,000 bytes (the one carried over)
	// plus 14 × 2,000 (10,510 to 10,640 ms): 29,000 bytes over 150 ms.
	const float sample = 8.0f * 29000.0f / 150.0f;
	const float variance =
		(10.0f * (sample - 800.0f) / 800.0f) * (10.0f * (sample - 800.0f) / 800.0f);
	const float expected = (variance * 800.0f + 55.0f * sample) / (variance + 55.0f);

	EXPECT_EQ(estimator.bitrate()->bps(), static_cast<int64_t>(expected * 1000.0f));
}
