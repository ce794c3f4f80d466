/*
 * Checks the send-side bandwidth estimator through its public calls. Each test seeds a start rate
 * with SetBitrates or SetSendBitrate. It then feeds loss reports, RTT, delay-based and receiver
 * limits at chosen timestamps, and reads the target, loss fraction and RTT back through
 * CurrentEstimate. Every test declares a FieldTrialGuard before building its estimator, because
 * the trials are read during construction. The expected rates are worked out by hand from the loss
 * bands, the hold windows and the configured bounds.
 */
#include "rtc/congestion/webrtc/SendSideBandwidthEstimation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/FieldTrialGuard.hpp"

using webrtc::DataRate;
using webrtc::SendSideBandwidthEstimation;
using webrtc::TimeDelta;
using webrtc::Timestamp;

namespace
{
	// Fixed base time that every call is offset from, so hold and decrease windows come out as
	// exact millisecond differences.
	const Timestamp T0 { Timestamp::Seconds(100) };

	struct Estimate
	{
		int bitrate;
		uint8_t loss;
		int64_t rttMs;
	};

	// Gathers the three out-parameters of CurrentEstimate into one value, zeroed first so any
	// field left unwritten reads 0.
	Estimate Current(const SendSideBandwidthEstimation& estimation)
	{
		Estimate estimate { 0, 0u, 0 };

		estimation.CurrentEstimate(&estimate.bitrate, &estimate.loss, &estimate.rttMs);

		return estimate;
	}

	// Started at 1 Mbps with the default limits.
	void Start(SendSideBandwidthEstimation& estimation)
	{
		// A zero minimum and an infinite maximum leave the 1 Mbps start uncapped, and the calling
		// tests compute their expected rates from that start.
		estimation.SetBitrates(
			DataRate::BitsPerSec(1000000), DataRate::Zero(), DataRate::PlusInfinity(), T0);
		ASSERT_EQ(Current(estimation).bitrate, 1000000);
	}
} // namespace

TEST(CongestionSendSideBandwidthEstimation, FewerThanTwentyPacketsAccumulate)
{
	const FieldTrialGuard trials("");
	SendSideBandwidthEstimation estimation;

	Start(estimation);

	// Reports of 10 and then 9 packets stay below 20 in total, so the loss fraction stays 0 and
	// the rate is untouched until the sum reaches 20.
	estimation.UpdatePacketsLost(5, 10, T0 + TimeDelta::Millis(100));
	EXPECT_EQ(Current(estimation).loss, 0u);
	EXPECT_EQ(Current(estimation).bitrate, 1000000);

	estimation.UpdatePacketsLost(3, 9, T0 + TimeDelta::Millis(200));
	EXPECT_EQ(Current(estimation).loss, 0u);

	// The twentieth packet: 9 lost of 20.
	estimation.UpdatePacketsLost(1, 1, T0 + TimeDelta::Millis(300));
	// 9 × 256 / 20 = 115.2, which integer division truncates to 115.
	EXPECT_EQ(Current(estimation).loss, 9 * 256 / 20);

	// A negative total counts as no loss, and the fraction tops out at 255.
	estimation.UpdatePacketsLost(-30, 20, T0 + TimeDelta::Millis(400));
	EXPECT_EQ(Current(estimation).loss, 0u);
	estimation.UpdatePacketsLost(40, 20, T0 + TimeDelta::Millis(500));
	EXPECT_EQ(Current(estimation).loss, 255u);
}

TEST(CongestionSendSideBandwidthEstimation, LossBandsOfOneReport)
{
	const FieldTrialGuard trials("");
	const struct
	{
		int lostOf256;
		int expected;
	} cases[] = {
		{ 0, 1081000 },  // low: 1.08 × the recent minimum + 1 kbps
		{ 5, 1081000 },  // 1.95 %: still low
		{ 6, 1000000 },  // 2.3 %: hold
		{ 25, 1000000 }, // 9.8 %: hold
		{ 26, 949218 },  // 10.2 %: × (512 − 26) / 512
		{ 128, 750000 }, // 50 %: × (512 − 128) / 512
	};

	// Each case gets a fresh estimator, so its report is always the first after Start and is
	// judged against the 1 Mbps start.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.lostOf256);

		SendSideBandwidthEstimation estimation;

		Start(estimation);
		estimation.UpdatePacketsLost(c.lostOf256, 256, T0 + TimeDelta::Millis(100));

		// For 0 lost: 1000000 × 1.08 + 1000 = 1081000. For 26 lost: 1000000 × 486 / 512 =
		// 949218.75, truncated.
		EXPECT_EQ(Current(estimation).bitrate, c.expected);
	}
}

TEST(CongestionSendSideBandwidthEstimation, HighLossDecreasesOncePerRttAndReport)
{
	const FieldTrialGuard trials("");
	SendSideBandwidthEstimation estimation;

	Start(estimation);
	// With a 100 ms RTT, the hold window after a decrease is 300 + 100 = 400 ms.
	estimation.UpdateRtt(TimeDelta::Millis(100), T0);
	EXPECT_EQ(Current(estimation).rttMs, 100);

	estimation.UpdatePacketsLost(128, 256, T0 + TimeDelta::Millis(100));
	ASSERT_EQ(Current(estimation).bitrate, 750000);

	// No second decrease from the same report.
	estimation.UpdateEstimate(T0 + TimeDelta::Millis(1000));
	// UpdateEstimate without a new loss report does not apply the 50 % decrease again.
	EXPECT_EQ(Current(estimation).bitrate, 750000);

	// A new report within 300 ms + RTT of the decrease holds.
	estimation.UpdatePacketsLost(128, 256, T0 + TimeDelta::Millis(499));
	// 499 ms is 399 ms after the decrease at 100 ms, so it is still inside the 400 ms window.
	EXPECT_EQ(Current(estimation).bitrate, 750000);

	// One at 400 ms decreases again.
	estimation.UpdatePacketsLost(128, 256, T0 + TimeDelta::Millis(500));
	// 500 ms is exactly 400 ms after the decrease, so the window has closed: 750000 × 384 / 512 =
	// 562500.
	EXPECT_EQ(Current(estimation).bitrate, 562500);
}

TEST(CongestionSendSideBandwidthEstimation, LowLossIncreaseDoesNotCompoundWithinASecond)
{
	const FieldTrialGuard trials("");
	SendSideBandwidthEstimation estimation;
	const Timestamp t1 { T0 + TimeDelta::Millis(100) };

	Start(estimation);
	estimation.UpdatePacketsLost(0, 256, t1);
	ASSERT_EQ(Current(estimation).bitrate, 1081000);

	// The minimum over the last second still includes the 1 Mbps start, so 1.08 × that minimum + 1
	// kbps stays at 1081000 up to 999 ms.
	for (const int64_t ms : { 100, 500, 999 })
	{
		estimation.UpdateEstimate(t1 + TimeDelta::Millis(ms));
		EXPECT_EQ(Current(estimation).bitrate, 1081000) << ms;
	}

	// A second later the minimum of the last second is the increased target.
	estimation.UpdateEstimate(t1 + TimeDelta::Millis(1000));
	// 1081000 × 1.08 + 1000 = 1168480.
	EXPECT_EQ(Current(estimation).bitrate, 1168480);
}

TEST(CongestionSendSideBandwidthEstimation, StartPhaseFollowsTheLimitsUp)
{
	const FieldTrialGuard trials("");
	SendSideBandwidthEstimation estimation;

	// Starts at 300 kbps with no loss report yet received.
	estimation.SetBitrates(
		DataRate::BitsPerSec(300000), DataRate::Zero(), DataRate::PlusInfinity(), T0);

	// A limit only caps at once.
	estimation.UpdateDelayBasedEstimate(T0, DataRate::BitsPerSec(800000));
	EXPECT_EQ(Current(estimation).bitrate, 300000);

	// Without loss and within 2 s of the first report, the target jumps to it.
	estimation.UpdatePacketsLost(0, 10, T0);
	estimation.UpdateEstimate(T0 + TimeDelta::Millis(1999));
	// 800000 is the delay-based limit passed above, reached in one step.
	EXPECT_EQ(Current(estimation).bitrate, 800000);

	// A receiver limit below caps it.
	estimation.UpdateReceiverEstimate(T0 + TimeDelta::Millis(1999), DataRate::BitsPerSec(600000));
	EXPECT_EQ(Current(estimation).bitrate, 600000);
}

TEST(CongestionSendSideBandwidthEstimation, ConfiguredBoundsAndTheLowRateWarning)
{
	const FieldTrialGuard trials("");
	SendSideBandwidthEstimation estimation;

	// With either a zero or an infinite maximum, the 3 Gbps request is held to 1 Gbps, and a zero
	// minimum reads back as 5000.
	for (const DataRate max : { DataRate::Zero(), DataRate::PlusInfinity() })
	{
		estimation.SetMinMaxBitrate(DataRate::Zero(), max);
		estimation.SetSendBitrate(DataRate::BitsPerSec(3000000000), T0);
		EXPECT_EQ(Current(estimation).bitrate, 1000000000);
		EXPECT_EQ(estimation.GetMinBitrate(), 5000);
	}

	// A maximum below the minimum leaves the minimum at 100000.
	estimation.SetMinMaxBitrate(DataRate::BitsPerSec(100000), DataRate::BitsPerSec(50000));
	EXPECT_EQ(estimation.GetMinBitrate(), 100000);

	// Capture starts after the bounds are set, so only the three low sends below can add lines.
	const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

	// All three 40 kbps sends are raised to the 100 kbps minimum. The warning is expected for the
	// first and third only: the second is exactly 10 s after the first, while the third is 10 s
	// plus 1 µs after.
	estimation.SetSendBitrate(DataRate::BitsPerSec(40000), T0);
	estimation.SetSendBitrate(DataRate::BitsPerSec(40000), T0 + TimeDelta::Seconds(10));
	estimation.SetSendBitrate(DataRate::BitsPerSec(40000), T0 + TimeDelta::Micros(10000001));

	EXPECT_EQ(Current(estimation).bitrate, 100000);

	const std::string line { "Wwebrtc::SendSideBandwidthEstimation::CapBitrateToThresholds() | "
													 "Estimated available bandwidth 40 kbps is "
													 "below configured min bitrate 100 kbps" };

	EXPECT_EQ(log.sink.lines, (std::vector<std::string> { line, line }));
}

TEST(CongestionSendSideBandwidthEstimation, LossExperimentThresholds)
{
	{
		// A low-loss threshold of 0.05 replaces the default, so 12/256 ≈ 4.69 % counts as low and
		// the rate rises to 1.08 × 1 Mbps + 1 kbps.
		const FieldTrialGuard trials("WebRTC-BweLossExperiment/Enabled-0.05,0.2,500/");
		SendSideBandwidthEstimation estimation;

		Start(estimation);
		// 4.7 % is low loss under this experiment.
		estimation.UpdatePacketsLost(12, 256, T0 + TimeDelta::Millis(100));
		EXPECT_EQ(Current(estimation).bitrate, 1081000);
	}
	{
		// Only one of the three parameters is given, so parsing fails. It fails while the
		// estimator is constructed, after the log capture begins. The default thresholds then
		// apply, and 4.7 % falls in the hold band.
		const FieldTrialGuard trials("WebRTC-BweLossExperiment/Enabled-0.05/");
		const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);
		SendSideBandwidthEstimation estimation;

		EXPECT_EQ(
			log.sink.lines, std::vector<std::string> {
												"Wwebrtc::SendSideBandwidthEstimation::ReadBweLossExperimentParameters() | "
												"Failed to parse parameters for BweLossExperiment experiment from field "
												"trial string. Using default" });

		Start(estimation);
		estimation.UpdatePacketsLost(12, 256, T0 + TimeDelta::Millis(100));
		EXPECT_EQ(Current(estimation).bitrate, 1000000);
	}
}

TEST(CongestionSendSideBandwidthEstimation, RttLimitBacksOff)
{
	// An RTT estimate above the 1 s limit scales the target by 0.5, at most once per 300 ms.
	const FieldTrialGuard trials("WebRTC-Bwe-MaxRttLimit/limit:1s,fraction:0.5,interval:300ms/");
	SendSideBandwidthEstimation estimation;

	Start(estimation);
	estimation.UpdatePropagationRtt(T0, TimeDelta::Millis(200));

	webrtc::SentPacket sent;

	sent.send_time = T0 + TimeDelta::Seconds(2);
	estimation.OnSentPacket(sent);

	// 200 ms + 2 s since the measurement − 0 s since the last packet sent.
	estimation.UpdateEstimate(T0 + TimeDelta::Seconds(2));
	// 2.2 s exceeds the 1 s limit, so 1000000 × 0.5 = 500000.
	EXPECT_EQ(Current(estimation).bitrate, 500000);

	// Not again within the interval.
	estimation.UpdateEstimate(T0 + TimeDelta::Millis(2299));
	EXPECT_EQ(Current(estimation).bitrate, 500000);
	estimation.UpdateEstimate(T0 + TimeDelta::Millis(2300));
	// 2300 ms is 300 ms after the first backoff, so a second one applies: 250000.
	EXPECT_EQ(Current(estimation).bitrate, 250000);
}
