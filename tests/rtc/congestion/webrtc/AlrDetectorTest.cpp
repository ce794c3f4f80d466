#include "rtc/congestion/webrtc/AlrDetector.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::AlrDetector;
using webrtc::AlrExperimentSettings;

TEST(CongestionAlrDetector, BudgetRefillFromTheEstimate)
{
	const struct
	{
		const char* name;
		KeyValueTable config;
		int refillKbps;
		double start;
		double stop;
	} cases[] = {
		// The screenshare experiment's built-in settings, with no trial text.
		{ "built-in screenshare settings", {}, 800, 0.4, -0.6 },
		{ "no experiment",
			{ { AlrExperimentSettings::kScreenshareProbingBweExperimentName, "garbage" } },
			650,
			0.8,
			0.5 },
		{ "strict pacing when screenshare does not convert",
			{ { AlrExperimentSettings::kScreenshareProbingBweExperimentName, "garbage" },
				{ AlrExperimentSettings::kStrictPacingAndProbingExperimentName,
					"1.0,2875,70,30,-50,3,2000" } },
			700,
			0.3,
			-0.5 },
		{ "detector parameters override",
			{ { AlrDetector::kAlrDetectorParameters, "bw_usage:0.5,start:0.6,stop:0.1,alr_timeout:10" } },
			500,
			0.6,
			0.1 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		AlrDetector detector(&c.config);

		detector.SetEstimatedBitrate(1000000);

		EXPECT_EQ(detector.budget().target_rate_kbps(), c.refillKbps);
		EXPECT_DOUBLE_EQ(detector.start_budget_level_ratio(), c.start);
		EXPECT_DOUBLE_EQ(detector.stop_budget_level_ratio(), c.stop);
	}

	// "alr_timeout" comes from the experiment only.
	const KeyValueTable config { { AlrDetector::kAlrDetectorParameters, "alr_timeout:10" } };

	EXPECT_EQ(AlrDetector(&config).alr_timeout_ms(), 3000);
}

TEST(CongestionAlrDetector, StartAndStopBoundaries)
{
	TestClock clock(50000);
	const KeyValueTable config;
	AlrDetector detector(&config);

	// 1 Mbps estimate: the budget refills at 800 kbps, 100 bytes per ms, and
	// holds 50,000 bytes.
	detector.SetEstimatedBitrate(1000000);

	// The first packet only records its time.
	detector.OnBytesSent(0, 1000);
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());

	// 200 idle ms fill 20,000 bytes: ratio 0.4, not above the start ratio.
	detector.OnBytesSent(0, 1200);
	EXPECT_DOUBLE_EQ(detector.budget().budget_ratio(), 0.4);
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());

	// One more ms: above 0.4, ALR starts at the loop's time, not the send time.
	detector.OnBytesSent(0, 1201);
	ASSERT_TRUE(detector.GetApplicationLimitedRegionStartTime());
	EXPECT_EQ(*detector.GetApplicationLimitedRegionStartTime(), 50000);

	// Draining to exactly -0.6 keeps ALR; below it ends ALR.
	detector.OnBytesSent(20100 + 30000, 1201);
	EXPECT_DOUBLE_EQ(detector.budget().budget_ratio(), -0.6);
	EXPECT_TRUE(detector.GetApplicationLimitedRegionStartTime());

	detector.OnBytesSent(1, 1201);
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());
}

TEST(CongestionAlrDetector, SilenceBeyondTheTimeoutForcesAlr)
{
	TestClock clock(50000);
	const KeyValueTable config;
	AlrDetector detector(&config);

	detector.SetEstimatedBitrate(1000000);

	// No packet yet: nothing to time.
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime(100000));

	detector.OnBytesSent(1000, 1000);
	detector.OnBytesSent(100000, 1010);

	const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime(4010));
	EXPECT_TRUE(log.sink.lines.empty());

	EXPECT_EQ(detector.GetApplicationLimitedRegionStartTime(4011), 4011);
	EXPECT_EQ(
		log.sink.lines, std::vector<std::string> {
											"Wwebrtc::AlrDetector::GetApplicationLimitedRegionStartTime() | large "
											"delta_time_ms: 3001, forcing alr state change" });

	// Once in ALR the start time stays.
	EXPECT_EQ(detector.GetApplicationLimitedRegionStartTime(9000), 4011);
}
