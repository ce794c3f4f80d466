/*
 * Drives the AIMD rate controller through Update and its accessors, checking the bitrate it
 * returns for each bandwidth-usage verdict, throughput and time. Each test builds a new controller
 * from a key-value trial table, may seed it with SetStartBitrate or SetEstimate, then feeds
 * verdicts at times offset from T0, so the gap between calls sets the size of each increase. Trial
 * strings change the back-off factor, the ALR behaviour and the back-off interval, and warnings
 * from reading them are captured through the bwe log tag.
 */
#include "rtc/congestion/webrtc/AimdRateControl.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"
#include "worker/QuorvelError.hpp"

using webrtc::AimdRateControl;
using webrtc::BandwidthUsage;
using webrtc::DataRate;
using webrtc::RateControlInput;
using webrtc::TimeDelta;
using webrtc::Timestamp;

namespace
{
	// Fixed base time; tests add offsets to it, so only the gaps between calls matter.
	const Timestamp T0 { Timestamp::Seconds(100) };

	DataRate Bps(int64_t bps)
	{
		return DataRate::BitsPerSec(bps);
	}

	// Wraps a verdict and an optional throughput into a RateControlInput and returns the bitrate
	// Update reports for that time.
	DataRate
	Feed(AimdRateControl& rc, BandwidthUsage state, std::optional<DataRate> throughput, Timestamp at)
	{
		const RateControlInput input(state, throughput);

		return rc.Update(&input, at);
	}
} // namespace

TEST(CongestionAimdRateControl, NothingChangesBeforeAnEstimateButAnOveruse)
{
	const KeyValueTable config;
	AimdRateControl rc(&config);

	EXPECT_FALSE(rc.ValidEstimate());
	// 30 Mbps is what the controller reports while it has no valid estimate; normal and underusing
	// verdicts leave it there.
	EXPECT_EQ(Feed(rc, BandwidthUsage::kBwNormal, Bps(500000), T0), Bps(30000000));
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwUnderusing, Bps(500000), T0 + TimeDelta::Seconds(1)),
		Bps(30000000));
	EXPECT_FALSE(rc.ValidEstimate());

	// The first overuse backs off to 0.85 × throughput, to the nearest bps.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwOverusing, Bps(1000001), T0 + TimeDelta::Seconds(2)), Bps(850001));
	EXPECT_TRUE(rc.ValidEstimate());

	// Never below the minimum of 5,000 bps.
	AimdRateControl low(&config);

	// 0.85 × 1,000 bps is 850 bps, which is raised to the 5,000 bps minimum.
	EXPECT_EQ(Feed(low, BandwidthUsage::kBwOverusing, Bps(1000), T0), Bps(5000));
}

TEST(CongestionAimdRateControl, FirstThroughputBecomesTheEstimateAfterFiveSeconds)
{
	const KeyValueTable config;
	AimdRateControl rc(&config);

	// No throughput yet: the clock does not start.
	Feed(rc, BandwidthUsage::kBwNormal, std::nullopt, T0 - TimeDelta::Seconds(10));
	// The five-second wait counts from this first throughput, not from the call ten seconds
	// earlier that had none.
	Feed(rc, BandwidthUsage::kBwNormal, Bps(500000), T0);
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(500000), T0 + TimeDelta::Seconds(5)), Bps(30000000));
	// Exactly five seconds is not enough; the estimate is taken only once more than five seconds
	// have passed.
	EXPECT_FALSE(rc.ValidEstimate());

	// Taken, then increased at once by the minimum of 1,000 bps.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(500000), T0 + TimeDelta::Millis(5001)), Bps(501000));
	EXPECT_TRUE(rc.ValidEstimate());
}

TEST(CongestionAimdRateControl, IncreaseIsMultiplicativeFarFromCapacityAndAdditiveNearIt)
{
	const KeyValueTable config;
	AimdRateControl rc(&config);

	rc.SetStartBitrate(Bps(1000000));
	// Entering the increase state adds the 1,000 bps floor.
	ASSERT_EQ(Feed(rc, BandwidthUsage::kBwNormal, Bps(1000000), T0), Bps(1001000));
	// Half a second of multiplicative growth applies 1.08 raised to 0.5, so the gain follows
	// elapsed time rather than the number of calls.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(1000000), T0 + TimeDelta::Millis(500)),
		Bps(1001000 + std::llround(1001000 * (std::pow(1.08, 0.5) - 1.0))));

	// After an overuse the link capacity is known: increases become additive.
	AimdRateControl near(&config);

	near.SetStartBitrate(Bps(1000000));
	ASSERT_EQ(Feed(near, BandwidthUsage::kBwOverusing, Bps(1000000), T0), Bps(850000));
	// A normal verdict one second after the decrease returns 850,000 unchanged; growth shows only
	// on the following call.
	ASSERT_EQ(
		Feed(near, BandwidthUsage::kBwNormal, Bps(850000), T0 + TimeDelta::Seconds(1)), Bps(850000));

	const double nearMax = near.GetNearMaxIncreaseRateBpsPerSecond();

	EXPECT_GE(nearMax, 4000.0);
	// 500 ms of additive growth adds half of the per-second near-max rate, truncated to whole bps.
	EXPECT_EQ(
		Feed(near, BandwidthUsage::kBwNormal, Bps(850000), T0 + TimeDelta::Millis(1500)),
		Bps(850000 + static_cast<int64_t>(nearMax * 0.5)));
}

TEST(CongestionAimdRateControl, IncreaseClampedByThroughput)
{
	const KeyValueTable config;
	AimdRateControl rc(&config);

	rc.SetStartBitrate(Bps(1000000));
	// 1.5 × 100 kbps + 10 kbps is below the current bitrate, which is kept.
	EXPECT_EQ(Feed(rc, BandwidthUsage::kBwNormal, Bps(100000), T0), Bps(1000000));

	// Reseeded at 100,000 bps, which equals the cap 1.5 × 60,000 + 10,000, so the next call cannot
	// grow.
	rc.SetStartBitrate(Bps(100000));
	// The multiplicative step is capped at 1.5 × 60 kbps + 10 kbps.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(60000), T0 + TimeDelta::Seconds(10)), Bps(100000));
	// The cap becomes 1.5 × 67,000 + 10,000 = 110,500; one second at 8 % gives 108,000, below it.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(67000), T0 + TimeDelta::Seconds(11)), Bps(108000));
	// Another second would give 116,640, so the 110,500 cap applies.
	EXPECT_EQ(
		Feed(rc, BandwidthUsage::kBwNormal, Bps(67000), T0 + TimeDelta::Seconds(12)), Bps(110500));
}

TEST(CongestionAimdRateControl, NoIncreaseInAlrOnTheSendSide)
{
	const KeyValueTable config { { "WebRTC-DontIncreaseDelayBasedBweInAlr", "Enabled" } };
	// The second constructor argument marks the send side; only that controller honours the ALR
	// trial.
	AimdRateControl sendSide(&config, true);
	AimdRateControl receiveSide(&config);

	for (auto* rc : { &sendSide, &receiveSide })
	{
		rc->SetStartBitrate(Bps(1000000));
		rc->SetInApplicationLimitedRegion(true);
	}

	EXPECT_EQ(Feed(sendSide, BandwidthUsage::kBwNormal, Bps(100000), T0), Bps(1000000));
	// Leaving ALR; the call one second later grows by a full second at 8 %, 1,000,000 × 1.08.
	sendSide.SetInApplicationLimitedRegion(false);
	// Out of ALR it increases again, and the throughput does not cap it.
	EXPECT_EQ(
		Feed(sendSide, BandwidthUsage::kBwNormal, Bps(100000), T0 + TimeDelta::Seconds(1)),
		Bps(1080000));

	// The receive side ignores both the ALR state and the trial.
	EXPECT_EQ(Feed(receiveSide, BandwidthUsage::kBwNormal, Bps(1000000), T0), Bps(1001000));
}

TEST(CongestionAimdRateControl, TimeToReduceFurther)
{
	const KeyValueTable config;

	// Each RTT with the interval it yields: 1 ms is raised to 10 ms and 1 s is held to 200 ms.
	for (const auto& [rtt, interval] :
			 { std::pair { TimeDelta::Millis(1), TimeDelta::Millis(10) },
				 std::pair { TimeDelta::Seconds(1), TimeDelta::Millis(200) } })
	{
		SCOPED_TRACE(webrtc::ToString(rtt));

		AimdRateControl rc(&config);

		rc.SetRtt(rtt);
		rc.SetEstimate(Bps(1000000), T0);

		// One ms short of the interval, with throughput exactly half the estimate, no further
		// reduction is allowed.
		EXPECT_FALSE(rc.TimeToReduceFurther(T0 + interval - TimeDelta::Millis(1), Bps(500000)));
		EXPECT_TRUE(rc.TimeToReduceFurther(T0 + interval, Bps(500000)));
		// At once when the throughput fell below half the estimate.
		EXPECT_TRUE(rc.TimeToReduceFurther(T0, Bps(499999)));
	}

	// With a back-off interval configured, from the last decrease.
	const KeyValueTable withInterval { { "WebRTC-BweAimdRateControlConfig",
																			 "initial_backoff_interval:300ms" } };
	AimdRateControl rc(&withInterval);

	// With no decrease yet, reduction is allowed at once.
	EXPECT_TRUE(rc.InitialTimeToReduceFurther(T0));
	rc.SetStartBitrate(Bps(1000000));
	// Lowering the estimate at T0 starts the 300 ms back-off interval checked next.
	rc.SetEstimate(Bps(500000), T0);
	EXPECT_FALSE(rc.InitialTimeToReduceFurther(T0 + TimeDelta::Millis(299)));
	EXPECT_TRUE(rc.InitialTimeToReduceFurther(T0 + TimeDelta::Millis(300)));
}

TEST(CongestionAimdRateControl, FeedbackIntervalAndBandwidthPeriod)
{
	const KeyValueTable config;

	// Seeded bitrates with their feedback intervals: 200 ms from 64 kbps up, 320 ms at 40 kbps and
	// 1000 ms at 5 kbps.
	const struct
	{
		int64_t bitrateBps;
		int64_t intervalMs;
	} cases[] = { { 30000000, 200 }, { 64000, 200 }, { 40000, 320 }, { 5000, 1000 } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bitrateBps);

		AimdRateControl rc(&config);

		rc.SetStartBitrate(Bps(c.bitrateBps));
		EXPECT_EQ(rc.GetFeedbackInterval(), TimeDelta::Millis(c.intervalMs));
	}

	AimdRateControl rc(&config);

	// Before any decrease the period is 3 s.
	EXPECT_EQ(rc.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(3));
	rc.SetStartBitrate(Bps(1000000));
	// Backs off by 235 kbps, recovered at about 14 kbps per second.
	ASSERT_EQ(Feed(rc, BandwidthUsage::kBwOverusing, Bps(900000), T0), Bps(765000));
	// 0.85 × 900,000 = 765,000, a drop of 235,000 bps from the 1 Mbps start; divided by the
	// recovery rate that is about 16.6 s.
	EXPECT_NEAR(rc.GetExpectedBandwidthPeriod().SecondsAsDouble(), 235000.0 / 14160.0, 0.001);

	// Clamped to 2 s and 50 s.
	AimdRateControl small(&config);

	small.SetStartBitrate(Bps(20000));
	// 0.85 × 19,999 gives a drop of about 3 kbps, small enough that the period is held at 2 s.
	Feed(small, BandwidthUsage::kBwOverusing, Bps(19999), T0);
	EXPECT_EQ(small.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(2));

	AimdRateControl large(&config);

	large.SetStartBitrate(Bps(30000000));
	// A drop of over 5 Mbps gives a period held at 50 s.
	Feed(large, BandwidthUsage::kBwOverusing, Bps(29000000), T0);
	EXPECT_EQ(large.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(50));
}

TEST(CongestionAimdRateControl, BackOffFactorTrial)
{
	// Warning logged after every refused factor; lines start with W for warnings and E for errors.
	const std::string failed = "Wwebrtc::AimdRateControl::ReadBackoffFactor() | Failed to parse "
														 "parameters for AimdRateControl experiment "
														 "from field trial string. Using default.";

	// Factor text and the first decrease from 1 Mbps throughput: 0.5 halves it, while 1.0, 0, a
	// missing number or a disabled trial keep the 0.85 default.
	const struct
	{
		const char* value;
		int64_t firstDecreaseBps;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "Enabled-0.5", 500000, {} },
		{ "Enabled-1.0",
			850000,
			{ "Wwebrtc::AimdRateControl::ReadBackoffFactor() | Back-off factor must be less than 1.",
				failed } },
		{ "Enabled-0",
			850000,
			{ "Wwebrtc::AimdRateControl::ReadBackoffFactor() | Back-off factor must be greater than 0.",
				failed } },
		{ "Enabled", 850000, { failed } },
		{ "Disabled-0.5", 850000, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.value);

		// Captures warnings raised while the constructor reads the trial.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);
		const KeyValueTable config { { "WebRTC-BweBackOffFactor", c.value } };
		AimdRateControl rc(&config);

		EXPECT_EQ(log.sink.lines, c.warnings);
		EXPECT_EQ(Feed(rc, BandwidthUsage::kBwOverusing, Bps(1000000), T0), Bps(c.firstDecreaseBps));
	}
}

TEST(CongestionAimdRateControl, UnknownVerdictThrows)
{
	const KeyValueTable config;
	AimdRateControl rc(&config);

	rc.SetStartBitrate(Bps(1000000));

	// 7 matches no BandwidthUsage value, so Update throws instead of picking a state.
	EXPECT_THROW(Feed(rc, static_cast<BandwidthUsage>(7), Bps(1000000), T0), QuorvelError);
}
