/*
 * Checks how the congestion code resolves its field trials under the worker's default text, which
 * enables ALR-limited backoff and nothing else. A table names each trial and how it is read. The
 * test compares each lookup, through FieldTrialBasedConfig or field_trial::IsEnabled, with the
 * expected result. The ALR detector, loss-based estimator, pacer and prober are then built under
 * the same text to confirm the built-in settings they fall back to. A second test sets the pacer's
 * minimum packet limit and sees it take effect.
 */
#include <string>

#include <gtest/gtest.h>

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/webrtc/AlrDetector.hpp"
#include "rtc/congestion/webrtc/BitrateEstimator.hpp"
#include "rtc/congestion/webrtc/BitrateProber.hpp"
#include "rtc/congestion/webrtc/LossBasedBandwidthEstimation.hpp"
#include "rtc/congestion/webrtc/PacedSender.hpp"
#include "tests/TestClock.hpp"
#include "tests/rtc/congestion/FieldTrialGuard.hpp"

namespace
{
	// Enables one trial only, so every trial in the index below is left unset.
	constexpr const char* DefaultTrials { "WebRTC-Bwe-AlrLimitedBackoff/Enabled/" };

	// How a trial's state is checked. Enabled-prefix trials go through IsEnabled. Disabled-prefix
	// trials pass when the looked-up value does not start with "Disabled". Value trials pass when
	// the lookup is empty.
	enum class ReadAs
	{
		EnabledPrefix,
		DisabledPrefix,
		Value
	};

	// A router the pacer can be constructed with; it drops every packet and returns no padding.
	class NoRouter : public webrtc::PacketRouter
	{
	public:
		void SendPacket(RTC::RTP::Packet* /*packet*/, const webrtc::PacedPacketInfo& /*info*/) override
		{
		}
		RTC::RTP::Packet* GeneratePadding(size_t /*size*/) override { return nullptr; }
	};
} // namespace

// The trials read by the send-side estimators, pacer, prober, controllers and
// feedback adapter, as the worker's default text resolves them.
TEST(CongestionFieldTrialIndex, SendSideTrialsUnderTheDefaultText)
{
	const struct
	{
		const char* trial;
		ReadAs readAs;
		// Expected result of the check. For DisabledPrefix an unset trial gives true, since an
		// empty value does not start with "Disabled".
		bool on;
	} index[] = {
		{ "WebRTC-AlrDetectorParameters", ReadAs::Value, false },
		{ "WebRTC-Pacer-MinPacketLimitMs", ReadAs::Value, false },
		{ "WebRTC-Bwe-ProbingConfiguration", ReadAs::Value, false },
		{ "WebRTC-Bwe-ProbingBehavior", ReadAs::Value, false },
		{ "WebRTC-Bwe-StableBandwidthEstimate", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-CongestionWindowDownlinkDelay", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-ProbeRateFallback", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-MinAllocAsLowerBound", ReadAs::DisabledPrefix, true },
		{ "WebRTC-Bwe-SafeResetOnRouteChange", ReadAs::Value, false },
		{ "WebRTC-Bwe-InitialProbing", ReadAs::Value, false },
		{ "WebRTC-Bwe-ExponentialProbing", ReadAs::Value, false },
		{ "WebRTC-Bwe-AlrProbing", ReadAs::Value, false },
		{ "WebRTC-Bwe-AllocationProbing", ReadAs::Value, false },
		{ "WebRTC-BweRapidRecoveryExperiment", ReadAs::EnabledPrefix, false },
		{ "WebRTC-BweCappedProbing", ReadAs::DisabledPrefix, true },
		{ "WebRTC-BweAllocProbingOnlyInAlr", ReadAs::EnabledPrefix, false },
		{ webrtc::BitrateEstimator::kBweThroughputWindowConfig, ReadAs::Value, false },
		{ "WebRTC-AddPacingToCongestionWindowPushback", ReadAs::EnabledPrefix, false },
		{ "WebRTC-FeedbackTimeout", ReadAs::EnabledPrefix, false },
		{ "WebRTC-BweLossExperiment", ReadAs::EnabledPrefix, false },
		{ "WebRTC-Bwe-LinkCapacity", ReadAs::Value, false },
		{ "WebRTC-Bwe-MaxRttLimit", ReadAs::Value, false },
		{ webrtc::LossBasedControlConfig::kBweLossBasedControl, ReadAs::EnabledPrefix, false },
		{ "WebRTC-SendSideBwe-WithOverhead", ReadAs::EnabledPrefix, false },
		{ "WebRTC-TransportFeedbackAdapter-AllowDuplicates", ReadAs::EnabledPrefix, false },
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
				// For value trials the row's on flag is not consulted; the lookup must simply be
				// empty.
				EXPECT_EQ(value, "");
				break;
		}
	}

	// The ALR detector gets the screenshare experiment's built-in settings.
	const webrtc::AlrDetector detector(&config);

	EXPECT_DOUBLE_EQ(detector.bandwidth_usage_ratio(), 0.8);
	EXPECT_DOUBLE_EQ(detector.start_budget_level_ratio(), 0.4);
	EXPECT_DOUBLE_EQ(detector.stop_budget_level_ratio(), -0.6);
	EXPECT_EQ(detector.alr_timeout_ms(), 3000);

	// The loss-based control trial is unset, so the estimator reports itself disabled.
	EXPECT_FALSE(webrtc::LossBasedBandwidthEstimation().Enabled());

	// The pacer's minimum packet limit and the prober's cluster minimums keep
	// their built-in values.
	TestClock clock(10000);
	NoRouter router;
	webrtc::PacedSender pacer(&router);

	// Without the MinPacketLimitMs trial the pacer reports 5 ms until its next process, against 10
	// ms when the second test sets the trial.
	EXPECT_EQ(pacer.TimeUntilNextProcess(), 5);

	webrtc::BitrateProber prober(&config);

	prober.CreateProbeCluster(1000000, 0, 1);
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_min_probes, 5);
	EXPECT_EQ(prober.CurrentCluster()->probe_cluster_min_bytes, 1875);
}

TEST(CongestionFieldTrialIndex, PacerMinPacketLimitIsABareNumber)
{
	// The trial value is a bare number with no key, and it turns the pacer's 5 ms wait into the 10
	// ms asserted below.
	const FieldTrialGuard trials("WebRTC-Pacer-MinPacketLimitMs/10/");
	TestClock clock(10000);
	NoRouter router;
	webrtc::PacedSender pacer(&router);

	EXPECT_EQ(pacer.TimeUntilNextProcess(), 10);
}
