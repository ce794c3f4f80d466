/*
 * Checks how RateControlSettings and AlrExperimentSettings read their field trials from a
 * KeyValueTable. An empty table gives the defaults. The WebRTC-CongestionWindow and
 * WebRTC-VideoRateControl values set the window, pushback, pacing and adjuster switches, and a
 * malformed flag shows up as a warning logged on the bwe tag. AlrExperimentSettings needs all
 * seven comma-separated numbers of a trial, except that the screenshare trial falls back to its
 * defaults. It logs at debug level what it read or failed to read.
 */
#include "rtc/congestion/webrtc/RateControlSettings.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/AlrExperimentSettings.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::AlrExperimentSettings;
using webrtc::RateControlSettings;

TEST(CongestionRateControlSettings, EmptyConfigurationGivesTheDefaults)
{
	const KeyValueTable empty;
	const auto settings = RateControlSettings::ParseFromKeyValueConfig(&empty);

	EXPECT_FALSE(settings.UseCongestionWindow());
	EXPECT_EQ(settings.GetCongestionWindowAdditionalTimeMs(), 250);
	EXPECT_FALSE(settings.UseCongestionWindowPushback());
	// The pushback floor is 30,000 bps even though pushback itself is off.
	EXPECT_EQ(settings.CongestionWindowMinPushbackTargetBitrateBps(), 30000u);
	EXPECT_EQ(settings.GetPacingFactor(), std::nullopt);
	EXPECT_FALSE(settings.UseAlrProbing());
	EXPECT_TRUE(settings.TriggerProbeOnMaxAllocatedBitrateChange());
	EXPECT_FALSE(settings.UseEncoderBitrateAdjuster());
	EXPECT_FALSE(settings.BitrateAdjusterCanUseNetworkHeadroom());
}

TEST(CongestionRateControlSettings, CongestionWindowAndVideoRateControlTrials)
{
	const struct
	{
		const char* window;
		const char* video;
		bool useWindow;
		int64_t additionalTimeMs;
		bool usePushback;
		uint32_t minPushbackBps;
		bool probeOnMaxAllocation;
		size_t warnings;
	} cases[] = {
		{ "QueueSize:350,MinBitrate:30000", "", true, 350, true, 30000u, true, 0u },
		{ "MinBitrate:50000", "", false, 250, false, 50000u, true, 0u },
		{ "QueueSize:100", "", true, 100, false, 30000u, true, 0u },
		{ "", "probe_max_allocation:false", false, 250, false, 30000u, false, 0u },
		{ "", "probe_max_allocation", false, 250, false, 30000u, true, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.window) + " / " + c.video);

		// A fresh capture for each case, taken before the settings are built, so the warning count
		// covers only that case's parsing.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);
		const KeyValueTable config { { "WebRTC-CongestionWindow", c.window },
																 { "WebRTC-VideoRateControl", c.video } };
		const RateControlSettings settings(&config);

		// The cases show that the window needs QueueSize and pushback needs both QueueSize and
		// MinBitrate, while MinBitrate alone still sets the floor. probe_max_allocation with no
		// value keeps the default true and logs one warning.
		EXPECT_EQ(settings.UseCongestionWindow(), c.useWindow);
		EXPECT_EQ(settings.GetCongestionWindowAdditionalTimeMs(), c.additionalTimeMs);
		EXPECT_EQ(settings.UseCongestionWindowPushback(), c.usePushback);
		EXPECT_EQ(settings.CongestionWindowMinPushbackTargetBitrateBps(), c.minPushbackBps);
		EXPECT_EQ(settings.TriggerProbeOnMaxAllocatedBitrateChange(), c.probeOnMaxAllocation);
		EXPECT_EQ(log.sink.lines.size(), c.warnings);
	}

	const KeyValueTable video {
		{ "WebRTC-VideoRateControl",
			"pacing_factor:1.5,alr_probing:true,bitrate_adjuster:1,adjuster_use_headroom:true" }
	};
	const RateControlSettings settings(&video);

	// pacing_factor is optional, so a set value compares as an engaged 1.5; bitrate_adjuster:1
	// reads as true.
	EXPECT_EQ(settings.GetPacingFactor(), 1.5);
	EXPECT_TRUE(settings.UseAlrProbing());
	EXPECT_TRUE(settings.UseEncoderBitrateAdjuster());
	EXPECT_TRUE(settings.BitrateAdjusterCanUseNetworkHeadroom());
}

TEST(CongestionAlrExperimentSettings, ReadsSevenNumbersWithTheScreenshareDefault)
{
	const char* screenshare = AlrExperimentSettings::kScreenshareProbingBweExperimentName;
	const char* strict = AlrExperimentSettings::kStrictPacingAndProbingExperimentName;

	const struct
	{
		const char* trial;
		const char* value;
		bool present;
	} cases[] = {
		{ screenshare, "", true },
		{ screenshare, "_Dogfood", true },
		{ strict, "1.0,2875,80,40,-60,3,3000_Dogfood", true },
		{ strict, "1.0,2875,80,40,-60,3,3000", true },
		{ strict, "1.0,2875,80", false },
		{ strict, "", false },
		{ strict, "_Dogfood", false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.trial) + ": " + c.value);

		const KeyValueTable config { { c.trial, c.value } };
		// The screenshare trial yields settings even when empty or holding only the _Dogfood
		// suffix, with the same seven values the strict trial spells out. The strict trial needs
		// all seven numbers, with or without the suffix.
		const auto settings = AlrExperimentSettings::CreateFromFieldTrial(config, c.trial);

		ASSERT_EQ(settings.has_value(), c.present);

		if (!settings)
		{
			continue;
		}

		EXPECT_FLOAT_EQ(settings->pacing_factor, 1.0f);
		EXPECT_EQ(settings->max_paced_queue_time, 2875);
		EXPECT_EQ(settings->alr_bandwidth_usage_percent, 80);
		EXPECT_EQ(settings->alr_start_budget_level_percent, 40);
		EXPECT_EQ(settings->alr_stop_budget_level_percent, -60);
		// The text lists the group id before the timeout.
		EXPECT_EQ(settings->group_id, 3);
		EXPECT_EQ(settings->alr_timeout, 3000);
	}
}

TEST(CongestionAlrExperimentSettings, LogsWhatItReadsOrFailsToRead)
{
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::bwe);
	const char* strict = AlrExperimentSettings::kStrictPacingAndProbingExperimentName;
	// The values 2.5 and 100 to 5 appear in the first logged line in the order they were read.
	const KeyValueTable config { { strict, "2.5,100,1,2,3,4,5" } };
	const KeyValueTable broken { { strict, "x" } };

	ASSERT_TRUE(AlrExperimentSettings::CreateFromFieldTrial(config, strict));
	// x is no list of numbers, so nothing is returned and a debug line names the trial.
	EXPECT_FALSE(AlrExperimentSettings::CreateFromFieldTrial(broken, strict));

	EXPECT_EQ(
		log.sink.lines,
		(std::vector<std::string> {
			"Dwebrtc::AlrExperiment::CreateFromFieldTrial() | Using ALR experiment settings: pacing "
			"factor: 2.500000, "
			"max pacer queue length:100, ALR bandwidth usage percent: 1, ALR start budget level percent: "
			"2, ALR end "
			"budget level percent: 3, ALR experiment group ID: 4, ALR timeout: 5",
			"Dwebrtc::AlrExperiment::CreateFromFieldTrial() | Failed to parse ALR experiment: "
			"WebRTC-StrictPacingAndProbing" }));

	// One trial set on its own passes; both trials set together fail.
	EXPECT_TRUE(AlrExperimentSettings::MaxOneFieldTrialEnabled(config));
	EXPECT_FALSE(AlrExperimentSettings::MaxOneFieldTrialEnabled(KeyValueTable {
		{ strict, "1" }, { AlrExperimentSettings::kScreenshareProbingBweExperimentName, "1" } }));
}
