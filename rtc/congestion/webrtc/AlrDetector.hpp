#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/AlrExperimentSettings.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/IntervalBudget.hpp"

namespace webrtc
{
	// Tells whether the sender is application-limited (ALR): sending clearly
	// less than the estimate allows. A budget refills at a share of the
	// estimate and drains with every sent byte; one that stays full means the
	// rate goes unused.
	class AlrDetector
	{
	public:
		static constexpr const char* kAlrDetectorParameters { "WebRTC-AlrDetectorParameters" };
		static constexpr double kDefaultBandwidthUsageRatio { 0.65 };
		static constexpr double kDefaultStartBudgetLevelRatio { 0.80 };
		static constexpr double kDefaultStopBudgetLevelRatio { 0.50 };
		static constexpr int kDefaultAlrTimeoutMs { 3000 };

	public:
		// Thresholds from the screenshare or strict-pacing ALR experiment.
		explicit AlrDetector(const WebRtcKeyValueConfig* key_value_config);
		AlrDetector(
			const WebRtcKeyValueConfig* key_value_config,
			std::optional<AlrExperimentSettings> experiment_settings);

	public:
		void OnBytesSent(size_t bytes_sent, int64_t send_time_ms);
		void SetEstimatedBitrate(int bitrate_bps);
		std::optional<int64_t> GetApplicationLimitedRegionStartTime() const
		{
			return this->alr_started_time_ms_;
		}
		// Also starts ALR when nothing was sent for longer than the ALR timeout.
		std::optional<int64_t> GetApplicationLimitedRegionStartTime(int64_t at_time_ms);
		double bandwidth_usage_ratio() const { return this->bandwidth_usage_ratio_; }
		double start_budget_level_ratio() const { return this->start_budget_level_ratio_; }
		double stop_budget_level_ratio() const { return this->stop_budget_level_ratio_; }
		int alr_timeout_ms() const { return this->alr_timeout_; }
		const IntervalBudget& budget() const { return this->alr_budget_; }

	private:
		FieldTrialParameter<double> bandwidth_usage_ratio_;
		FieldTrialParameter<double> start_budget_level_ratio_;
		FieldTrialParameter<double> stop_budget_level_ratio_;
		FieldTrialParameter<int> alr_timeout_;
		std::optional<int64_t> last_send_time_ms_;
		IntervalBudget alr_budget_ { 0, /*can_build_up_underuse*/ true };
		std::optional<int64_t> alr_started_time_ms_;
	};
} // namespace webrtc
