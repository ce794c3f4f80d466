/*
 * Turns the fill level of the congestion window into a multiplier on the target rate. Callers feed
 * outstanding bytes, pacer-queue bytes and the window through the setters. Each
 * UpdateTargetBitrate call moves encoding_rate_ratio_ one step and applies it. The ratio persists
 * across calls, so sustained overfill compounds.
 */
#include "rtc/congestion/webrtc/CongestionWindowPushbackController.hpp"

#include <algorithm>

#include "rtc/congestion/webrtc/RateControlSettings.hpp"

namespace webrtc
{
	CongestionWindowPushbackController::CongestionWindowPushbackController(
		const WebRtcKeyValueConfig* key_value_config)
			: CongestionWindowPushbackController(
					key_value_config, RateControlSettings::ParseFromKeyValueConfig(key_value_config)
															.CongestionWindowMinPushbackTargetBitrateBps())
	{
	}

	CongestionWindowPushbackController::CongestionWindowPushbackController(
		const WebRtcKeyValueConfig* key_value_config, uint32_t min_pushback_target_bitrate_bps)
			: add_pacing_(key_value_config->Lookup("WebRTC-AddPacingToCongestionWindowPushback")
											.starts_with("Enabled")),
				min_pushback_target_bitrate_bps_(min_pushback_target_bitrate_bps)
	{
	}

	void CongestionWindowPushbackController::UpdateMaxOutstandingData(size_t max_outstanding_bytes)
	{
		DataSize data_window = DataSize::Bytes(max_outstanding_bytes);

		// Each new value is averaged with the previous window; 10,000 then 20,000 bytes gives
		// 15,000. SetDataWindow replaces it without averaging.
		if (this->current_data_window_)
		{
			data_window = (data_window + this->current_data_window_.value()) / int64_t { 2 };
		}

		this->current_data_window_ = data_window;
	}

	uint32_t CongestionWindowPushbackController::UpdateTargetBitrate(uint32_t bitrate_bps)
	{
		// Without a nonzero window the rate passes through unchanged, which also avoids dividing
		// by zero below.
		if (!this->current_data_window_ || this->current_data_window_->IsZero())
		{
			return bitrate_bps;
		}

		int64_t total_bytes = this->outstanding_bytes_;

		if (this->add_pacing_)
		{
			total_bytes += this->pacing_bytes_;
		}

		const double fill_ratio =
			static_cast<double>(total_bytes) / static_cast<double>(this->current_data_window_->bytes());

		// For example, 1,000,000 bps with fill 1.2 on two calls gives ratios 0.95 then 0.9025,
		// which yields 902,500 bps.
		if (fill_ratio > 1.5)
		{
			this->encoding_rate_ratio_ *= 0.9;
		}
		else if (fill_ratio > 1)
		{
			this->encoding_rate_ratio_ *= 0.95;
		}
		else if (fill_ratio < 0.1)
		{
			this->encoding_rate_ratio_ = 1.0;
		}
		else
		{
			this->encoding_rate_ratio_ *= 1.05;
			this->encoding_rate_ratio_ = std::min(this->encoding_rate_ratio_, 1.0);
		}

		const auto adjusted_target_bitrate_bps =
			static_cast<uint32_t>(static_cast<double>(bitrate_bps) * this->encoding_rate_ratio_);

		// Do not push back below the floor, nor raise a rate that is already below it.
		if (adjusted_target_bitrate_bps < this->min_pushback_target_bitrate_bps_)
		{
			// For example, with a 300,000 bps floor, 500,000 bps at ratio 0.5 returns 300,000,
			// while 200,000 bps is returned as it is.
			return std::min(bitrate_bps, this->min_pushback_target_bitrate_bps_);
		}

		return adjusted_target_bitrate_bps;
	}
} // namespace webrtc
