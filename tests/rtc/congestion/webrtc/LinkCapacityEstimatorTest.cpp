#include "rtc/congestion/webrtc/LinkCapacityEstimator.hpp"

#include <cmath>

#include <gtest/gtest.h>

using webrtc::DataRate;
using webrtc::LinkCapacityEstimator;

TEST(CongestionLinkCapacityEstimator, Bounds)
{
	LinkCapacityEstimator estimator;

	EXPECT_FALSE(estimator.has_estimate());
	EXPECT_TRUE(estimator.UpperBound().IsPlusInfinity());
	EXPECT_EQ(estimator.LowerBound(), DataRate::Zero());

	// The first sample becomes the estimate; the deviation stays at its floor.
	estimator.OnOveruseDetected(DataRate::KilobitsPerSec(1000));
	ASSERT_TRUE(estimator.has_estimate());
	EXPECT_EQ(estimator.estimate().bps(), 1000000);
	// 1,000 ± 3 × sqrt(0.4 × 1,000) kbps; the floor is 0.4 in single precision.
	EXPECT_NEAR(static_cast<double>(estimator.UpperBound().bps()), 1060000.0, 1.0);
	EXPECT_NEAR(static_cast<double>(estimator.LowerBound().bps()), 940000.0, 1.0);

	// A far sample moves the estimate by the weight and widens the deviation,
	// up to its ceiling of 2.5.
	estimator.OnOveruseDetected(DataRate::KilobitsPerSec(2000));
	EXPECT_EQ(estimator.estimate().bps(), 1050000);
	EXPECT_NEAR(
		static_cast<double>(estimator.UpperBound().bps()),
		(1050.0 + 3 * std::sqrt(2.5 * 1050.0)) * 1000.0, 1.0);

	// Reset forgets the estimate but keeps the deviation.
	estimator.Reset();
	EXPECT_FALSE(estimator.has_estimate());
	estimator.OnProbeRate(DataRate::KilobitsPerSec(100));
	EXPECT_EQ(estimator.estimate().bps(), 100000);
	EXPECT_NEAR(
		static_cast<double>(estimator.UpperBound().bps()),
		(100.0 + 3 * std::sqrt(1.25 * 100.0)) * 1000.0, 1.0);

	// Bounds never go below 0.
	LinkCapacityEstimator low;

	low.OnOveruseDetected(DataRate::BitsPerSec(1500));
	low.OnOveruseDetected(DataRate::KilobitsPerSec(200));
	EXPECT_EQ(low.LowerBound(), DataRate::Zero());
}

TEST(CongestionLinkCapacityEstimator, SamplesCountInWholeKbps)
{
	LinkCapacityEstimator down;
	LinkCapacityEstimator up;

	down.OnOveruseDetected(DataRate::BitsPerSec(1499));
	up.OnOveruseDetected(DataRate::BitsPerSec(1500));

	EXPECT_EQ(down.estimate().bps(), 1000);
	EXPECT_EQ(up.estimate().bps(), 2000);
}
