#include "rtc/congestion/TrendCalculator.hpp"

#include <cstdint>

#include <gtest/gtest.h>

TEST(CongestionTrendCalculator, FallsNoFasterThanTheDecayFromTheHighestValue)
{
	const struct
	{
		uint64_t atMs;
		uint32_t input;
		uint32_t expected;
	} steps[] = {
		// The first sample is taken as it is.
		{ 0u, 1000000u, 1000000u },
		// 5 % of 1,000,000 per second.
		{ 2000u, 100000u, 900000u },
		{ 10000u, 100000u, 500000u },
		// The decay would go below the input.
		{ 19000u, 100000u, 100000u },
		// A rise is followed at once and restarts the decay from there.
		{ 25000u, 1200000u, 1200000u },
		{ 26000u, 0u, 1140000u },
		// Equal to the output counts as a rise.
		{ 26500u, 1140000u, 1140000u },
		{ 27500u, 1000000u, 1083000u },
	};

	RTC::TrendCalculator trend(0.05f);

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.atMs);

		trend.Update(step.input, step.atMs);
		EXPECT_EQ(trend.GetValue(), step.expected);
	}
}

TEST(CongestionTrendCalculator, ForceUpdateTakesTheValueAndRestartsTheDecay)
{
	RTC::TrendCalculator trend(0.05f);

	trend.Update(1000000u, 0u);
	trend.ForceUpdate(400000u, 1000u);
	EXPECT_EQ(trend.GetValue(), 400000u);

	// Decays from 400,000 since 1000 ms.
	trend.Update(100000u, 3000u);
	EXPECT_EQ(trend.GetValue(), 360000u);

	// A value of 0 counts as none: the next input is taken unchanged.
	trend.ForceUpdate(0u, 4000u);
	trend.Update(50000u, 4001u);
	EXPECT_EQ(trend.GetValue(), 50000u);
}

TEST(CongestionTrendCalculator, DecayTooLargeFor32BitsTakesTheInput)
{
	RTC::TrendCalculator trend(0.15f);

	trend.Update(4000000000u, 0u);
	// 600,000,000 per second for 2^40 ms.
	trend.Update(7u, uint64_t { 1u } << 40);
	EXPECT_EQ(trend.GetValue(), 7u);
}
