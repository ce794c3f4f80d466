#include "rtc/congestion/webrtc/TrendlineEstimator.hpp"

#include <gtest/gtest.h>

using webrtc::BandwidthUsage;
using webrtc::TrendlineEstimator;

namespace
{
	// Groups sent every 10 ms and received every 15 ms: the queue grows 5 ms
	// per group.
	void FeedGrowingDelay(TrendlineEstimator& trendline, int groups, int64_t& arrivalMs)
	{
		for (int i = 0; i < groups; ++i)
		{
			arrivalMs += 15;
			trendline.Update(15.0, 10.0, arrivalMs - 100, arrivalMs, true);
		}
	}
} // namespace

TEST(CongestionTrendline, NeedsTwentyPointsAndTwoDetections)
{
	TrendlineEstimator trendline(nullptr);
	int64_t arrivalMs { 10000 };

	// Deltas not calculated change nothing.
	trendline.Update(100.0, 10.0, 0, 20000, false);
	EXPECT_EQ(trendline.num_of_deltas(), 0);

	FeedGrowingDelay(trendline, 19, arrivalMs);
	EXPECT_EQ(trendline.prev_trend(), 0.0);
	EXPECT_EQ(trendline.State(), BandwidthUsage::kBwNormal);
	// Without a trend the threshold fell to its floor.
	EXPECT_EQ(trendline.threshold(), 6.0);

	// The twentieth point gives a slope; one detection above the threshold
	// is not enough.
	FeedGrowingDelay(trendline, 1, arrivalMs);
	EXPECT_GT(trendline.prev_trend(), 0.0);
	EXPECT_EQ(trendline.State(), BandwidthUsage::kBwNormal);

	FeedGrowingDelay(trendline, 1, arrivalMs);
	EXPECT_EQ(trendline.State(), BandwidthUsage::kBwOverusing);

	// A draining queue turns it to underusing.
	for (int i = 0; i < 40 && trendline.State() != BandwidthUsage::kBwUnderusing; ++i)
	{
		arrivalMs += 5;
		trendline.Update(5.0, 10.0, arrivalMs - 100, arrivalMs, true);
	}

	EXPECT_EQ(trendline.State(), BandwidthUsage::kBwUnderusing);
}

TEST(CongestionTrendline, ThresholdStaysWithinItsBoundsAndIgnoresOutliers)
{
	TrendlineEstimator trendline(nullptr);
	int64_t nowMs { 1000 };

	// The first adaptation has no elapsed time.
	trendline.UpdateThreshold(20.0, nowMs);
	EXPECT_EQ(trendline.threshold(), 12.5);

	// Just inside the outlier margin it grows, 100 ms at most per step, up to 600.
	for (int i = 0; i < 100; ++i)
	{
		const double before = trendline.threshold();

		nowMs += 500;
		trendline.UpdateThreshold(before + 14.0, nowMs);
		EXPECT_LE(trendline.threshold() - before, 0.0087 * 14.0 * 100.0 + 1e-9);
	}

	EXPECT_EQ(trendline.threshold(), 600.0);

	// Beyond threshold + 15 it does not adapt, but the time is taken.
	trendline.UpdateThreshold(615.5, nowMs + 100);
	EXPECT_EQ(trendline.threshold(), 600.0);

	trendline.UpdateThreshold(590.0, nowMs + 110);
	EXPECT_DOUBLE_EQ(trendline.threshold(), 600.0 + 0.039 * (590.0 - 600.0) * 10.0);

	// A flat trend brings it down to 6, no lower.
	trendline.UpdateThreshold(0.0, nowMs + 210);
	EXPECT_EQ(trendline.threshold(), 6.0);
}
