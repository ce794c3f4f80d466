/*
 * Checks the strong unit types for time, rate and size from the outside. It covers how each value
 * prints and how it rounds when read in a coarser unit. It also covers how the plus and minus
 * infinities behave in reads, sums, differences and ordering, and how scaling, division and mixed
 * units round. The tests share no state: each builds values from the named factories and compares
 * the readings. The last test ties Timestamp to the loop clock through TestClock, so it depends on
 * that helper having set the clock.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"
#include "tests/TestClock.hpp"

using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::TimeDelta;
using webrtc::Timestamp;

TEST(CongestionUnits, TextForms)
{
	// Each row pairs a duration with its printed form. Whole milliseconds and whole seconds print
	// in the larger unit and anything else stays in microseconds, so 1500 us prints as is while
	// 2000 us prints as 2 ms.
	const struct
	{
		TimeDelta value;
		const char* text;
	} durations[] = {
		{ TimeDelta::Micros(1500), "1500 us" },    { TimeDelta::Micros(2000), "2 ms" },
		{ TimeDelta::Micros(-2000), "-2 ms" },     { TimeDelta::Micros(3000000), "3 s" },
		{ TimeDelta::Micros(-3000000), "-3 s" },   { TimeDelta::Zero(), "0 us" },
		{ TimeDelta::MinusInfinity(), "-inf ms" }, { TimeDelta::PlusInfinity(), "+inf ms" },
	};

	for (const auto& c : durations)
	{
		EXPECT_EQ(webrtc::ToString(c.value), c.text);
	}

	// Rates move to kbps only for a whole number of kilobits, so 30000 bps prints as 30 kbps, and
	// 1000000 bps stays at 1000 kbps with no larger unit.
	const struct
	{
		DataRate value;
		const char* text;
	} rates[] = {
		{ DataRate::BitsPerSec(1500), "1500 bps" },     { DataRate::BitsPerSec(30000), "30 kbps" },
		{ DataRate::BitsPerSec(1000000), "1000 kbps" }, { DataRate::Zero(), "0 bps" },
		{ DataRate::BitsPerSec(-1500), "-1500 bps" },   { DataRate::PlusInfinity(), "+inf bps" },
		{ DataRate::MinusInfinity(), "-inf bps" },
	};

	for (const auto& c : rates)
	{
		EXPECT_EQ(webrtc::ToString(c.value), c.text);
	}
}

TEST(CongestionUnits, CoarserReadingsRoundHalvesAwayFromZero)
{
	// Halves round away from zero for both signs: 1500 us reads as 2 ms and -1500 us as -2 ms,
	// while 1499 us stays at 1 ms.
	const struct
	{
		int64_t us;
		int64_t ms;
	} cases[] = { { 1500, 2 }, { -1500, -2 }, { 1499, 1 }, { -1499, -1 }, { 0, 0 } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.us);

		EXPECT_EQ(TimeDelta::Micros(c.us).ms(), c.ms);
	}

	// The same rounding holds for seconds, Timestamp and kbps: 2500000 us reads as 3 s and 1500
	// bps as 2 kbps.
	EXPECT_EQ(TimeDelta::Micros(2500000).seconds(), 3);
	EXPECT_EQ(TimeDelta::Micros(-2500000).seconds(), -3);
	EXPECT_EQ(Timestamp::Micros(1500).ms(), 2);
	EXPECT_EQ(DataRate::BitsPerSec(1499).kbps(), 1);
	EXPECT_EQ(DataRate::BitsPerSec(1500).kbps(), 2);
	// Floating-point reads of the infinities give the matching IEEE infinity, not a large finite
	// number.
	EXPECT_EQ(TimeDelta::PlusInfinity().SecondsAsDouble(), std::numeric_limits<double>::infinity());
	EXPECT_EQ(TimeDelta::MinusInfinity().MillisAsFloat(), -std::numeric_limits<float>::infinity());
}

// Rounding the infinities would overflow (the sanitizer build aborts on it):
// they read as the largest whole counts instead.
TEST(CongestionUnits, CoarserReadingsOfTheInfinities)
{
	// The expected readings are the int64 extremes divided by each unit's factor with C++ integer
	// division, which truncates toward zero, so Min / 1000 stays negative with no rounding step.
	constexpr int64_t Max{ std::numeric_limits<int64_t>::max() };
	constexpr int64_t Min{ std::numeric_limits<int64_t>::min() };

	EXPECT_EQ(TimeDelta::PlusInfinity().ms(), Max / 1000);
	EXPECT_EQ(TimeDelta::MinusInfinity().ms(), Min / 1000);
	EXPECT_EQ(TimeDelta::PlusInfinity().seconds(), Max / 1000000);
	EXPECT_EQ(TimeDelta::MinusInfinity().seconds(), Min / 1000000);
	EXPECT_EQ(Timestamp::PlusInfinity().ms(), Max / 1000);
	EXPECT_EQ(DataRate::PlusInfinity().kbps(), Max / 1000);
	EXPECT_EQ(DataRate::MinusInfinity().kbps(), Min / 1000);
}

TEST(CongestionUnits, InfinitiesInSumsAndDifferences)
{
	const TimeDelta finite = TimeDelta::Millis(5);

	EXPECT_TRUE((TimeDelta::PlusInfinity() + finite).IsPlusInfinity());
	EXPECT_TRUE((finite - TimeDelta::MinusInfinity()).IsPlusInfinity());
	EXPECT_TRUE((finite + TimeDelta::MinusInfinity()).IsMinusInfinity());
	EXPECT_TRUE((Timestamp::MinusInfinity() + finite).IsMinusInfinity());
	EXPECT_TRUE((Timestamp::PlusInfinity() - Timestamp::MinusInfinity()).IsPlusInfinity());
	// Plus infinity is tested first.
	EXPECT_TRUE((TimeDelta::PlusInfinity() - TimeDelta::PlusInfinity()).IsPlusInfinity());
	// A finite point minus plus infinity is minus infinity, and finite differences may go
	// negative: 3 ms minus 5 ms gives -2000 us.
	EXPECT_TRUE((Timestamp::Millis(3) - Timestamp::PlusInfinity()).IsMinusInfinity());
	EXPECT_EQ((Timestamp::Millis(3) - Timestamp::Millis(5)).us(), -2000);
	EXPECT_EQ((DataSize::Bytes(3) - DataSize::Bytes(5)).bytes(), -2);

	// Ordering puts the infinities at the ends.
	EXPECT_LT(TimeDelta::MinusInfinity(), TimeDelta::Micros(std::numeric_limits<int64_t>::min() + 1));
	// The infinities compare beyond even the finite values one step from the int64 limits, and
	// std::max picks plus infinity over zero.
	EXPECT_GT(
		DataRate::PlusInfinity(), DataRate::BitsPerSec(std::numeric_limits<int64_t>::max() - 1));
	EXPECT_EQ(std::max(DataRate::Zero(), DataRate::PlusInfinity()), DataRate::PlusInfinity());
}

TEST(CongestionUnits, ScalingAndMixedUnits)
{
	// Scaling by a double rounds to the nearest whole unit with halves away from zero: 1.5 us
	// becomes 2, -1.5 us becomes -2, and 500.5 bps becomes 501.
	EXPECT_EQ((TimeDelta::Micros(3) * 0.5).us(), 2);
	EXPECT_EQ((TimeDelta::Micros(-3) * 0.5).us(), -2);
	EXPECT_EQ((DataRate::BitsPerSec(1001) * 0.5).bps(), 501);
	EXPECT_EQ((0.5 * DataRate::BitsPerSec(1001)).bps(), 501);
	EXPECT_TRUE((DataRate::BitsPerSec(1) * std::numeric_limits<double>::infinity()).IsPlusInfinity());
	// Division by an integer truncates toward zero instead: 3.5 us gives 3 and -3.5 us gives -3.
	EXPECT_EQ((TimeDelta::Micros(7) / int64_t { 2 }).us(), 3);
	EXPECT_EQ((TimeDelta::Micros(-7) / int64_t { 2 }).us(), -3);

	// 1000 bytes over 8 ms is 8000 bits in 0.008 s, which is 1000000 bps.
	EXPECT_EQ((DataSize::Bytes(1000) / TimeDelta::Micros(8000)).bps(), 1000000);
	// 0.125 byte rounds down, 0.5 byte up.
	EXPECT_EQ((DataRate::BitsPerSec(1000000) * TimeDelta::Micros(1)).bytes(), 0);
	EXPECT_EQ((DataRate::BitsPerSec(1000000) * TimeDelta::Micros(4)).bytes(), 1);

	// Construction from floating point truncates toward zero and saturates.
	EXPECT_EQ(TimeDelta::Millis(1.9999).us(), 1999);
	EXPECT_EQ(TimeDelta::Millis(-1.9999).us(), -1999);
	// 1e300 kbps is beyond int64 and saturates to plus infinity, and a double minus infinity maps
	// to the minus-infinite value.
	EXPECT_TRUE(DataRate::KilobitsPerSec(1e300).IsPlusInfinity());
	EXPECT_TRUE(TimeDelta::Seconds(-std::numeric_limits<double>::infinity()).IsMinusInfinity());
}

TEST(CongestionUnits, LoopClockTimestampsAreWholeMilliseconds)
{
	TestClock clock(0);

	// 1234567890 ns is about 1234.57 ms. NowMs yields whole milliseconds, so the timestamp reads
	// 1234000 us and the fraction is dropped.
	clock.AdvanceNs(1234567890);

	EXPECT_EQ(Timestamp::Millis(DepLibUV::NowMs()).us(), 1234000);
}
