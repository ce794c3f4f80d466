// Tracks whether the sender is application-limited. SetEstimatedBitrate sets the budget's refill
// rate, and OnBytesSent drains and refills the budget and starts or ends ALR at two thresholds.
// GetApplicationLimitedRegionStartTime reports the start time and can force ALR after a long
// silence. The thresholds come from an ALR experiment if one is configured, else from defaults,
// and the detector's own key may override them.
#define QV_CLASS "webrtc::AlrDetector"

#include "rtc/congestion/webrtc/AlrDetector.hpp"

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// Prefers the screenshare experiment and falls back to strict pacing; only one set of
		// settings is used.
		std::optional<AlrExperimentSettings>
		GetExperimentSettings(const WebRtcKeyValueConfig* key_value_config)
		{
			auto settings = AlrExperimentSettings::CreateFromFieldTrial(
				*key_value_config, AlrExperimentSettings::kScreenshareProbingBweExperimentName);

			if (!settings)
			{
				settings = AlrExperimentSettings::CreateFromFieldTrial(
					*key_value_config, AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
			}

			return settings;
		}
	} // namespace

	AlrDetector::AlrDetector(const WebRtcKeyValueConfig* key_value_config)
			: AlrDetector(key_value_config, GetExperimentSettings(key_value_config))
	{
	}

	// Experiment percentages become ratios, so 80 gives 0.80. The timeout is not in the parameter
	// list parsed below, so that key cannot change it.
	AlrDetector::AlrDetector(
		const WebRtcKeyValueConfig* key_value_config,
		std::optional<AlrExperimentSettings> experiment_settings)
			: bandwidth_usage_ratio_(
					"bw_usage", experiment_settings ? experiment_settings->alr_bandwidth_usage_percent / 100.0
																					: kDefaultBandwidthUsageRatio),
				start_budget_level_ratio_(
					"start", experiment_settings ? experiment_settings->alr_start_budget_level_percent / 100.0
																			 : kDefaultStartBudgetLevelRatio),
				stop_budget_level_ratio_(
					"stop", experiment_settings ? experiment_settings->alr_stop_budget_level_percent / 100.0
																			: kDefaultStopBudgetLevelRatio),
				alr_timeout_(
					"alr_timeout",
					experiment_settings ? experiment_settings->alr_timeout : kDefaultAlrTimeoutMs)
	{
		ParseFieldTrial(
			{ &this->bandwidth_usage_ratio_, &this->start_budget_level_ratio_,
				&this->stop_budget_level_ratio_ },
			key_value_config->Lookup(kAlrDetectorParameters));
	}

	void AlrDetector::OnBytesSent(size_t bytes_sent, int64_t send_time_ms)
	{
		if (!this->last_send_time_ms_.has_value())
		{
			// The duration of these bytes is unknown.
			this->last_send_time_ms_ = send_time_ms;

			return;
		}

		const int64_t delta_time_ms = send_time_ms - *this->last_send_time_ms_;

		this->last_send_time_ms_ = send_time_ms;

		this->alr_budget_.UseBudget(bytes_sent);
		this->alr_budget_.IncreaseBudget(delta_time_ms);

		// Two thresholds give hysteresis: with the defaults, ALR starts above a budget ratio of
		// 0.80 and ends only below 0.50, so ratios in between keep the current state.
		if (
			this->alr_budget_.budget_ratio() > this->start_budget_level_ratio_ &&
			!this->alr_started_time_ms_)
		{
			// The start time comes from the libuv clock, not from send_time_ms.
			this->alr_started_time_ms_ = static_cast<int64_t>(DepLibUV::NowMs());
		}
		else if (
			this->alr_budget_.budget_ratio() < this->stop_budget_level_ratio_ &&
			this->alr_started_time_ms_)
		{
			this->alr_started_time_ms_.reset();
		}
	}

	void AlrDetector::SetEstimatedBitrate(int bitrate_bps)
	{
		// Example: 1,000,000 bps at the default 0.65 ratio sets a refill rate of 650 kbps.
		const auto target_rate_kbps =
			static_cast<int>(static_cast<double>(bitrate_bps) * this->bandwidth_usage_ratio_ / 1000.0);

		this->alr_budget_.set_target_rate_kbps(target_rate_kbps);
	}

	std::optional<int64_t> AlrDetector::GetApplicationLimitedRegionStartTime(int64_t at_time_ms)
	{
		// An ongoing ALR is returned as it is, and so is the case with no send yet, since the
		// timeout needs a last send time.
		if (this->alr_started_time_ms_ || !this->last_send_time_ms_)
		{
			return this->alr_started_time_ms_;
		}

		const int64_t delta_time_ms = at_time_ms - *this->last_send_time_ms_;

		// Nothing sent for that long: the sender is surely application-limited.
		if (delta_time_ms > this->alr_timeout_)
		{
			LogWarnTag(
				bwe, "large delta_time_ms: %lli, forcing alr state change",
				static_cast<long long>(delta_time_ms));

			// Example: with the default 3,000 ms timeout, a call 3,500 ms after the last send
			// starts ALR at at_time_ms.
			this->alr_started_time_ms_ = at_time_ms;
		}

		return this->alr_started_time_ms_;
	}
} // namespace webrtc
