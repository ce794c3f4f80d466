// Builds ALR experiment settings from a configuration value of seven comma-separated numbers,
// after stripping a "_Dogfood" suffix. An empty value yields no settings, except for the
// screenshare experiment, which falls back to its built-in string. The overloads without a
// configuration read through FieldTrialBasedConfig.
#define QV_CLASS "webrtc::AlrExperiment"

#include "rtc/congestion/webrtc/AlrExperimentSettings.hpp"

#include <cstdio>
#include <string>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// What the screenshare trial means when it has no value.
		constexpr const char* kDefaultProbingScreenshareBweSettings { "1.0,2875,80,40,-60,3,3000" };
		constexpr std::string_view DogfoodSuffix { "_Dogfood" };
	} // namespace

	std::optional<AlrExperimentSettings>
	AlrExperimentSettings::CreateFromFieldTrial(std::string_view experiment_name)
	{
		return CreateFromFieldTrial(FieldTrialBasedConfig(), experiment_name);
	}

	std::optional<AlrExperimentSettings> AlrExperimentSettings::CreateFromFieldTrial(
		const WebRtcKeyValueConfig& key_value_config, std::string_view experiment_name)
	{
		std::string groupName = key_value_config.Lookup(experiment_name);

		if (groupName.ends_with(DogfoodSuffix))
		{
			groupName.resize(groupName.size() - DogfoodSuffix.size());
		}

		if (groupName.empty())
		{
			if (experiment_name != kScreenshareProbingBweExperimentName)
			{
				return std::nullopt;
			}

			// The fallback goes through the same parsing below, so it must also hold seven fields.
			groupName = kDefaultProbingScreenshareBweSettings;
		}

		// Fields sscanf does not reach do not matter, because fewer than seven conversions returns
		// no settings.
		AlrExperimentSettings settings;
		long long maxPacedQueueTime { 0 };

		// The text lists the group id before the timeout.
		// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
		const int read = std::sscanf(
			groupName.c_str(), "%f,%lld,%d,%d,%d,%d,%d", &settings.pacing_factor, &maxPacedQueueTime,
			&settings.alr_bandwidth_usage_percent, &settings.alr_start_budget_level_percent,
			&settings.alr_stop_budget_level_percent, &settings.group_id, &settings.alr_timeout);

		// sscanf stops after the seventh field, so trailing text is accepted, while a value with
		// fewer readable fields is rejected as a whole.
		if (read != 7)
		{
			LogDebugTag(
				bwe, "Failed to parse ALR experiment: %.*s", static_cast<int>(experiment_name.size()),
				experiment_name.data());

			return std::nullopt;
		}

		settings.max_paced_queue_time = maxPacedQueueTime;

		LogDebugTag(
			bwe,
			"Using ALR experiment settings: pacing factor: %f, max pacer queue length:%lli, ALR "
			"bandwidth usage "
			"percent: %d, ALR start budget level percent: %d, ALR end budget level percent: %d, ALR "
			"experiment "
			"group ID: %d, ALR timeout: %d",
			settings.pacing_factor, maxPacedQueueTime, settings.alr_bandwidth_usage_percent,
			settings.alr_start_budget_level_percent, settings.alr_stop_budget_level_percent,
			settings.group_id, settings.alr_timeout);

		return settings;
	}

	bool AlrExperimentSettings::MaxOneFieldTrialEnabled()
	{
		return MaxOneFieldTrialEnabled(FieldTrialBasedConfig());
	}

	bool AlrExperimentSettings::MaxOneFieldTrialEnabled(const WebRtcKeyValueConfig& key_value_config)
	{
		// True when at most one of the two ALR experiments is set, since an unset key looks up as
		// empty.
		return key_value_config.Lookup(kStrictPacingAndProbingExperimentName).empty() ||
					 key_value_config.Lookup(kScreenshareProbingBweExperimentName).empty();
	}
} // namespace webrtc
