#include "rtc/congestion/webrtc/LossBasedBandwidthEstimation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/congestion/FieldTrialGuard.hpp"

using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::LossBasedBandwidthEstimation;
using webrtc::PacketResult;
using webrtc::TimeDelta;
using webrtc::Timestamp;

namespace
{
	std::vector<PacketResult> Report(int received, int lost, Timestamp at)
	{
		std::vector<PacketResult> packets(static_cast<size_t>(received + lost));

		for (size_t i = 0; i < packets.size(); ++i)
		{
			packets[i].sent_packet.size = DataSize::Bytes(1000);
			packets[i].receive_time =
				static_cast<int>(i) < received ? at - TimeDelta::Millis(20) : Timestamp::PlusInfinity();
		}

		return packets;
	}
} // namespace

TEST(CongestionLossBasedBandwidthEstimation, OffByDefaultOnWithItsTrial)
{
	{
		const FieldTrialGuard trials("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");

		EXPECT_FALSE(LossBasedBandwidthEstimation().Enabled());
	}
	{
		const FieldTrialGuard trials("WebRTC-Bwe-LossBasedControl/Enabled/");

		EXPECT_TRUE(LossBasedBandwidthEstimation().Enabled());
	}
}

TEST(CongestionLossBasedBandwidthEstimation, IncreaseFactorByRtt)
{
	const FieldTrialGuard trials("");
	const LossBasedBandwidthEstimation estimator;

	const struct
	{
		int64_t rttMs;
		double factor;
	} cases[] = {
		{ 0, 1.08 }, { 200, 1.08 }, { 350, 1.065 }, { 500, 1.05 }, { 800, 1.02 }, { 5000, 1.02 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.rttMs);
		EXPECT_NEAR(estimator.GetIncreaseFactor(TimeDelta::Millis(c.rttMs)), c.factor, 1e-12);
	}

	// An empty range gives the minimum factor.
	const FieldTrialGuard flat(
		"WebRTC-Bwe-LossBasedControl/Enabled,incr_low_rtt:300ms,incr_high_rtt:300ms/");

	EXPECT_EQ(LossBasedBandwidthEstimation().GetIncreaseFactor(TimeDelta::Millis(100)), 1.02);
}

TEST(CongestionLossBasedBandwidthEstimation, ThresholdsFollowTheBitrate)
{
	const FieldTrialGuard trials("");
	LossBasedBandwidthEstimation estimator;

	// At or below the balances the thresholds are 1: always increase, never
	// decrease.
	estimator.Reset(DataRate::BitsPerSec(500));
	EXPECT_EQ(estimator.loss_increase_threshold(), 1.0);
	estimator.Reset(DataRate::BitsPerSec(4000));
	EXPECT_EQ(estimator.loss_decrease_threshold(), 1.0);
	EXPECT_NEAR(estimator.loss_increase_threshold(), std::sqrt(500.0 / 4000.0), 1e-12);

	estimator.Reset(DataRate::BitsPerSec(1000000));
	EXPECT_NEAR(estimator.loss_increase_threshold(), std::sqrt(500.0 / 1000000.0), 1e-12);
	EXPECT_NEAR(estimator.loss_decrease_threshold(), std::sqrt(4000.0 / 1000000.0), 1e-12);
}

TEST(CongestionLossBasedBandwidthEstimation, NoLossRaisesToTheIncreasedMinimum)
{
	const FieldTrialGuard trials("WebRTC-Bwe-LossBasedControl/Enabled/");
	LossBasedBandwidthEstimation estimator;
	const Timestamp t0 { Timestamp::Seconds(100) };

	estimator.SetInitialBitrate(DataRate::BitsPerSec(300000));
	estimator.UpdateLossStatistics(Report(50, 0, t0), t0);
	estimator.Update(t0, DataRate::BitsPerSec(300000), TimeDelta::Millis(100));

	// 300 kbps × 1.08 + 1 kbps: the loss maximum is 0, so nothing caps it.
	EXPECT_EQ(estimator.GetEstimate().bps(), 325000);

	// A lower candidate never lowers it.
	estimator.Update(t0, DataRate::BitsPerSec(100000), TimeDelta::Millis(100));
	EXPECT_EQ(estimator.GetEstimate().bps(), 325000);
}

TEST(CongestionLossBasedBandwidthEstimation, HighLossDecreasesOncePerReport)
{
	const FieldTrialGuard trials("WebRTC-Bwe-LossBasedControl/Enabled/");
	LossBasedBandwidthEstimation estimator;
	const Timestamp t0 { Timestamp::Seconds(100) };

	estimator.SetInitialBitrate(DataRate::BitsPerSec(2000000));
	estimator.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(1000000), t0);

	// Half the packets lost; the first report averages over 1 s.
	estimator.UpdateLossStatistics(Report(10, 10, t0), t0);

	const double averageLoss = 0.5 * (1.0 - std::exp(-1000.0 / 800.0));
	// The decrease floor is the larger of 0.99 × the acknowledged maximum and
	// the rate that balances the loss.
	const DataRate floor = std::max(
		DataRate::BitsPerSec(990000), DataRate::BitsPerSec(4000) * std::pow(averageLoss, -1.0 / 0.5));

	estimator.Update(t0, DataRate::BitsPerSec(2000000), TimeDelta::Millis(100));
	EXPECT_EQ(estimator.GetEstimate(), floor);

	// The acknowledged maximum decays towards a lower rate; a new report
	// 399 ms after the decrease may not decrease (RTT + 300 ms = 400 ms).
	const Timestamp t399 { t0 + TimeDelta::Millis(399) };
	const Timestamp t400 { t0 + TimeDelta::Millis(400) };

	estimator.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(500000), t399);
	estimator.UpdateLossStatistics(Report(10, 10, t399), t399);
	estimator.Update(t399, DataRate::BitsPerSec(2000000), TimeDelta::Millis(100));
	EXPECT_EQ(estimator.GetEstimate(), floor);

	// At 400 ms it decreases, to 0.99 × the decayed maximum.
	estimator.UpdateLossStatistics(Report(10, 10, t400), t400);
	estimator.Update(t400, DataRate::BitsPerSec(2000000), TimeDelta::Millis(100));

	const DataRate decayed = estimator.decreased_bitrate();

	EXPECT_LT(decayed, floor);
	EXPECT_EQ(estimator.GetEstimate(), decayed);

	// Only once per report, however low the acknowledged rate goes.
	estimator.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(100000), t400 + TimeDelta::Seconds(1));
	estimator.Update(
		t400 + TimeDelta::Seconds(5), DataRate::BitsPerSec(2000000), TimeDelta::Millis(100));
	EXPECT_EQ(estimator.GetEstimate(), decayed);
}
