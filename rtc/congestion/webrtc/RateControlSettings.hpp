/*
 * Holds parsed rate-control trial values behind typed getters. A static factory or the constructor
 * parses once. The type can be move-constructed but not copied or assigned, so an instance is
 * handed on by move after creation.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/FieldTrialOptional.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"

namespace webrtc
{
	// The congestion-window and video rate-control trials
	// ("WebRTC-CongestionWindow", "WebRTC-VideoRateControl").
	class RateControlSettings final
	{
	public:
		// Parses the process-wide trials through a temporary config.
		static RateControlSettings ParseFromFieldTrials();
		// Reads the process-wide trials when `key_value_config` is null.
		static RateControlSettings
		ParseFromKeyValueConfig(const WebRtcKeyValueConfig* key_value_config);

	public:
		// Parses both trials into the fields below; the config pointer is not kept.
		explicit RateControlSettings(const WebRtcKeyValueConfig* key_value_config);
		RateControlSettings(RateControlSettings&&) = default;
		~RateControlSettings() = default;

	public:
		bool UseCongestionWindow() const;
		int64_t GetCongestionWindowAdditionalTimeMs() const;
		bool UseCongestionWindowPushback() const;
		uint32_t CongestionWindowMinPushbackTargetBitrateBps() const;
		std::optional<double> GetPacingFactor() const;
		bool UseAlrProbing() const;
		bool TriggerProbeOnMaxAllocatedBitrateChange() const;
		bool UseEncoderBitrateAdjuster() const;
		bool BitrateAdjusterCanUseNetworkHeadroom() const;

	private:
		// Fallbacks returned when QueueSize or MinBitrate is missing from the trial.
		static constexpr int64_t DefaultCongestionWindowAdditionalTimeMs { 250 };
		static constexpr uint32_t DefaultMinPushbackTargetBitrateBps { 30000u };

	private:
		// These are optional fields: their mere presence, not only their value, switches the
		// congestion window and pushback on.
		FieldTrialOptional<int> congestion_window_queue_size_ms_ { "QueueSize" };
		FieldTrialOptional<int> congestion_window_min_pushback_target_bitrate_bps_ { "MinBitrate" };
		FieldTrialOptional<double> pacing_factor_ { "pacing_factor" };
		// These plain parameters always have a value; probing on a maximum-allocation change
		// defaults to on, while the other three default to off.
		FieldTrialParameter<bool> alr_probing_ { "alr_probing", false };
		FieldTrialParameter<bool> probe_max_allocation_ { "probe_max_allocation", true };
		FieldTrialParameter<bool> bitrate_adjuster_ { "bitrate_adjuster", false };
		FieldTrialParameter<bool> adjuster_use_headroom_ { "adjuster_use_headroom", false };
	};
} // namespace webrtc
