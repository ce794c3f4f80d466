/*
 * Builds the congestion-window and video rate-control settings from a key/value trial source and
 * answers queries with defaults filled in. A settings object comes either from an explicit config
 * or, through ParseFromFieldTrials, from a temporary FieldTrialBasedConfig. Parsing happens once,
 * in the constructor; the getters afterwards only read the parsed fields.
 */
#include "rtc/congestion/webrtc/RateControlSettings.hpp"

#include "rtc/congestion/FieldTrialBasedConfig.hpp"

namespace webrtc
{
	RateControlSettings RateControlSettings::ParseFromFieldTrials()
	{
		// The config lives only for this call; the returned settings hold only parsed values and
		// no pointer to it.
		const FieldTrialBasedConfig fieldTrials;

		return RateControlSettings(&fieldTrials);
	}

	RateControlSettings
	RateControlSettings::ParseFromKeyValueConfig(const WebRtcKeyValueConfig* key_value_config)
	{
		if (!key_value_config)
		{
			return ParseFromFieldTrials();
		}

		return RateControlSettings(key_value_config);
	}

	// Expects a non-null config; ParseFromKeyValueConfig is the entry point that copes with null.
	RateControlSettings::RateControlSettings(const WebRtcKeyValueConfig* key_value_config)
	{
		ParseFieldTrial(
			{ &this->congestion_window_queue_size_ms_,
				&this->congestion_window_min_pushback_target_bitrate_bps_ },
			key_value_config->Lookup("WebRTC-CongestionWindow"));
		ParseFieldTrial(
			{ &this->pacing_factor_, &this->alr_probing_, &this->probe_max_allocation_,
				&this->bitrate_adjuster_, &this->adjuster_use_headroom_ },
			key_value_config->Lookup("WebRTC-VideoRateControl"));
	}

	// The congestion window is on exactly when the trial gave a QueueSize value.
	bool RateControlSettings::UseCongestionWindow() const
	{
		return static_cast<bool>(this->congestion_window_queue_size_ms_);
	}

	// For example, without QueueSize this returns 250 ms.
	int64_t RateControlSettings::GetCongestionWindowAdditionalTimeMs() const
	{
		return this->congestion_window_queue_size_ms_.GetOptional().value_or(
			DefaultCongestionWindowAdditionalTimeMs);
	}

	// Pushback needs both QueueSize and MinBitrate to be present.
	bool RateControlSettings::UseCongestionWindowPushback() const
	{
		return this->congestion_window_queue_size_ms_ &&
					 this->congestion_window_min_pushback_target_bitrate_bps_;
	}

	// Without MinBitrate this returns 30000 bps, though UseCongestionWindowPushback is then false.
	uint32_t RateControlSettings::CongestionWindowMinPushbackTargetBitrateBps() const
	{
		return static_cast<uint32_t>(
			this->congestion_window_min_pushback_target_bitrate_bps_.GetOptional().value_or(
				DefaultMinPushbackTargetBitrateBps));
	}

	// Empty when the trial sets no pacing_factor, so the caller can tell an unset value from a
	// given one.
	std::optional<double> RateControlSettings::GetPacingFactor() const
	{
		return this->pacing_factor_.GetOptional();
	}

	bool RateControlSettings::UseAlrProbing() const
	{
		return this->alr_probing_.Get();
	}

	bool RateControlSettings::TriggerProbeOnMaxAllocatedBitrateChange() const
	{
		return this->probe_max_allocation_.Get();
	}

	bool RateControlSettings::UseEncoderBitrateAdjuster() const
	{
		return this->bitrate_adjuster_.Get();
	}

	bool RateControlSettings::BitrateAdjusterCanUseNetworkHeadroom() const
	{
		return this->adjuster_use_headroom_.Get();
	}
} // namespace webrtc
