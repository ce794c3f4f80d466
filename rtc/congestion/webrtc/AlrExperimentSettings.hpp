/*
 * A plain settings struct for the application-limited-region detector. It holds pacing and ALR
 * thresholds that all default to zero, plus two trial-name constants. Factories return a
 * std::optional of the struct, and a boolean query is also provided. Each of these has one
 * overload that takes a key-value config and one that does not.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"

namespace webrtc
{
	// Thresholds of the application-limited-region detector, read from one trial
	// as seven comma-separated numbers.
	struct AlrExperimentSettings
	{
	public:
		static constexpr const char* kScreenshareProbingBweExperimentName {
			"WebRTC-ProbingScreenshareBwe"
		};
		static constexpr const char* kStrictPacingAndProbingExperimentName {
			"WebRTC-StrictPacingAndProbing"
		};

	public:
		static std::optional<AlrExperimentSettings>
		CreateFromFieldTrial(std::string_view experiment_name);
		static std::optional<AlrExperimentSettings> CreateFromFieldTrial(
			const WebRtcKeyValueConfig& key_value_config, std::string_view experiment_name);
		static bool MaxOneFieldTrialEnabled();
		static bool MaxOneFieldTrialEnabled(const WebRtcKeyValueConfig& key_value_config);

	public:
		float pacing_factor { 0.0f };
		int64_t max_paced_queue_time { 0 };
		int32_t alr_bandwidth_usage_percent { 0 };
		int32_t alr_start_budget_level_percent { 0 };
		int32_t alr_stop_budget_level_percent { 0 };
		int32_t alr_timeout { 0 };
		int32_t group_id { 0 };
	};
} // namespace webrtc
