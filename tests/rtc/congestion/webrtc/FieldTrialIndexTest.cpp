#include <string>

#include <gtest/gtest.h>

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "rtc/congestion/webrtc/AlrExperimentSettings.hpp"
#include "rtc/congestion/webrtc/OveruseDetector.hpp"
#include "rtc/congestion/webrtc/RateControlSettings.hpp"
#include "tests/rtc/congestion/FieldTrialGuard.hpp"

namespace
{
	constexpr const char* DefaultTrials { "WebRTC-Bwe-AlrLimitedBackoff/Enabled/" };

	enum class ReadAs
	{
		// On when the value begins with "Enabled".
		EnabledPrefix,
		// On unless the value begins with "Disabled".
		DisabledPrefix,
		// Keyed parameters, or a form of its own: empty means built-in defaults.
		Value
	};

	// Near-max additive increase of a fresh rate control at 30 Mbps with a
	// 200 ms round trip: 1,190-byte packets over the response time, which the
	// adaptive-threshold experiment doubles from 300 ms to 600 ms.
	constexpr double NearMaxIncreaseInExperiment { 15866.0 };
	constexpr double NearMaxIncreaseOutOfExperiment { 31733.0 };
} // namespace

// Every trial read by the classes built so far, as the worker's default text
// resolves it.
TEST(CongestionFieldTrialIndex, DefaultTextResolvesEveryTrialAsIndexed)
{
	const struct
	{
		const char* trial;
		ReadAs readAs;
		bool on;
	} index[] = {
		{ "WebRTC-Bwe-AlrLimitedBackoff", ReadAs::EnabledPrefix, true },
		{ "WebRTC-CongestionWindow", ReadAs::Value, false },
		{ "WebRTC-VideoRateControl", ReadAs::Value, false },
		{ webrtc::AlrExperimentSettings::kScreenshareProbingBweExperimentName, ReadAs::Value, false },
		{ webrtc::AlrExperimentSettings::kStrictPacingAndProbingExperimentName, ReadAs::Value, false },
		{ "WebRTC-BweBackOffFactor", ReadAs::EnabledPrefix, false },
		{ "WebRTC-DontIncreaseDelayBasedBweInAlr", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-EstimateBoundedBackoff", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-EstimateBoundedIncrease", ReadAs::EnabledPrefix, false },
		{ "WebRTC-BweAimdRateControlConfig", ReadAs::Value, false },
		{ "WebRTC-Bwe-AimdRateControl-NetworkState", ReadAs::Value, false },
		{ "WebRTC-AdaptiveBweThreshold", ReadAs::DisabledPrefix, true },
	};

	const FieldTrialGuard trials(DefaultTrials);
	const webrtc::FieldTrialBasedConfig config;

	for (const auto& row : index)
	{
		SCOPED_TRACE(row.trial);

		const std::string value = config.Lookup(row.trial);

		switch (row.readAs)
		{
			case ReadAs::EnabledPrefix:
				EXPECT_EQ(webrtc::field_trial::IsEnabled(row.trial), row.on);
				break;
			case ReadAs::DisabledPrefix:
				EXPECT_EQ(!value.starts_with("Disabled"), row.on);
				break;
			case ReadAs::Value:
				EXPECT_EQ(value, "");
				break;
		}
	}

	// Names compare case-sensitively.
	EXPECT_FALSE(webrtc::field_trial::IsEnabled("webrtc-bwe-alrlimitedbackoff"));

	// And the readers themselves.
	const auto settings = webrtc::RateControlSettings::ParseFromFieldTrials();

	EXPECT_FALSE(settings.UseCongestionWindow());
	EXPECT_FALSE(settings.UseCongestionWindowPushback());
	EXPECT_TRUE(settings.TriggerProbeOnMaxAllocatedBitrateChange());
	EXPECT_EQ(settings.GetPacingFactor(), std::nullopt);

	const auto alr = webrtc::AlrExperimentSettings::CreateFromFieldTrial(
		webrtc::AlrExperimentSettings::kScreenshareProbingBweExperimentName);

	ASSERT_TRUE(alr);
	EXPECT_EQ(alr->max_paced_queue_time, 2875);
	EXPECT_EQ(alr->alr_timeout, 3000);

	const webrtc::AimdRateControl rateControl(&config);

	EXPECT_EQ(rateControl.GetNearMaxIncreaseRateBpsPerSecond(), NearMaxIncreaseInExperiment);
}

TEST(CongestionFieldTrialIndex, TextsThatSwitchTheReadersOff)
{
	{
		const FieldTrialGuard trials("WebRTC-Bwe-AlrLimitedBackoff/Disabled/");

		EXPECT_FALSE(webrtc::field_trial::IsEnabled("WebRTC-Bwe-AlrLimitedBackoff"));
	}
	{
		const FieldTrialGuard trials("");

		EXPECT_FALSE(webrtc::field_trial::IsEnabled("WebRTC-Bwe-AlrLimitedBackoff"));
	}
	{
		const FieldTrialGuard trials("WebRTC-AdaptiveBweThreshold/Disabled/");
		const webrtc::FieldTrialBasedConfig config;
		const webrtc::AimdRateControl rateControl(&config);

		EXPECT_EQ(rateControl.GetNearMaxIncreaseRateBpsPerSecond(), NearMaxIncreaseOutOfExperiment);
	}
}
