#include "rtc/congestion/webrtc/RateStatistics.hpp"

#include <optional>

#include <gtest/gtest.h>

using webrtc::RateStatistics;

TEST(CongestionRateStatistics, WorkedExample)
{
	RateStatistics stats(1000, 8000.0f);

	// 1,000 bytes from 0 ms to 499 ms: 1000 × 8000 / 500 + 0.5, truncated.
	for (int64_t ms = 0; ms < 500; ms += 50)
	{
		stats.Update(100u, ms);
	}

	EXPECT_EQ(stats.Rate(499), 16000u);
	// The active window grows while nothing is added.
	EXPECT_EQ(stats.Rate(999), 8000u);
	// From 1,000 ms on the first sample has left the window.
	EXPECT_EQ(stats.Rate(1000), 7200u);
}

TEST(CongestionRateStatistics, NoRateUntilEnoughIsKnown)
{
	RateStatistics stats(1000, 8000.0f);

	EXPECT_FALSE(stats.IsInitialized());
	EXPECT_EQ(stats.Rate(0), std::nullopt);

	// A single sample gives no rate until the window has been active in full.
	stats.Update(1000u, 100);
	EXPECT_TRUE(stats.IsInitialized());
	EXPECT_EQ(stats.Rate(1098), std::nullopt);
	EXPECT_EQ(stats.Rate(1099), 8000u);

	// Two samples in the same millisecond: the active window is 1 ms.
	RateStatistics sameMs(1000, 8000.0f);

	sameMs.Update(10u, 5);
	sameMs.Update(10u, 5);
	EXPECT_EQ(sameMs.Rate(5), std::nullopt);
	EXPECT_EQ(sameMs.Rate(6), 80000u);
}

TEST(CongestionRateStatistics, OldSamplesIgnoredAndExpired)
{
	RateStatistics stats(1000, 8000.0f);

	stats.Update(100u, 1000);
	stats.Update(100u, 1001);
	// Older than the oldest bucket.
	stats.Update(100000u, 999);
	EXPECT_EQ(stats.Rate(1001), 800000u);

	// A whole window without samples: everything expired, still initialized.
	EXPECT_EQ(stats.Rate(2001), std::nullopt);
	EXPECT_TRUE(stats.IsInitialized());

	// The window has stayed full length since: 20 bytes over 1,000 ms.
	stats.Update(10u, 2100);
	stats.Update(10u, 2101);
	EXPECT_EQ(stats.Rate(2101), 160u);

	const RateStatistics copy(stats);

	stats.Reset();
	EXPECT_FALSE(stats.IsInitialized());
	EXPECT_EQ(RateStatistics(copy).Rate(2101), 160u);
}

TEST(CongestionRateStatistics, WindowSize)
{
	RateStatistics stats(1000, 8000.0f);

	EXPECT_FALSE(stats.SetWindowSize(0, 0));
	EXPECT_FALSE(stats.SetWindowSize(1001, 0));

	for (int64_t ms = 0; ms < 1000; ++ms)
	{
		stats.Update(1u, ms);
	}

	EXPECT_EQ(stats.Rate(999), 8000u);
	ASSERT_TRUE(stats.SetWindowSize(100, 999));
	// 100 samples over the last 100 ms.
	EXPECT_EQ(stats.Rate(999), 8000u);
	stats.Update(100u, 999);
	EXPECT_EQ(stats.Rate(999), 16000u);
}
