#include "rtc/congestion/webrtc/BitrateEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace webrtc
{
	BitrateEstimator::BitrateEstimator(const WebRtcKeyValueConfig* key_value_config)
	{
		ParseFieldTrial(
			{ &this->initial_window_ms_, &this->noninitial_window_ms_, &this->uncertainty_scale_,
				&this->uncertainty_scale_in_alr_, &this->uncertainty_symmetry_cap_,
				&this->estimate_floor_ },
			key_value_config->Lookup(kBweThroughputWindowConfig));
	}

	void BitrateEstimator::Update(Timestamp at_time, DataSize amount, bool in_alr)
	{
		const int rate_window_ms = this->bitrate_estimate_kbps_ < 0.f
																 ? this->initial_window_ms_.Get()
																 : this->noninitial_window_ms_.Get();
		const float bitrate_sample_kbps =
			UpdateWindow((at_time.us() + 500) / 1000, static_cast<int>(amount.bytes()), rate_window_ms);

		if (bitrate_sample_kbps < 0.0f)
		{
			return;
		}

		if (this->bitrate_estimate_kbps_ < 0.0f)
		{
			// The first sample is taken over as it is.
			this->bitrate_estimate_kbps_ = bitrate_sample_kbps;

			return;
		}

		// A sample below the estimate while in ALR may only mean the application
		// sent less: it may be trusted less.
		const float scale = in_alr && bitrate_sample_kbps < this->bitrate_estimate_kbps_
													? static_cast<float>(this->uncertainty_scale_in_alr_.Get())
													: static_cast<float>(this->uncertainty_scale_.Get());
		// Without the cap, a sample far below the estimate is as uncertain as one
		// far above; the cap makes low samples count more.
		const float sample_uncertainty =
			scale * std::abs(this->bitrate_estimate_kbps_ - bitrate_sample_kbps) /
			(this->bitrate_estimate_kbps_ +
			 std::min(
				 bitrate_sample_kbps,
				 static_cast<float>(this->uncertainty_symmetry_cap_.Get().bps() * 0.001)));
		const float sample_var = sample_uncertainty * sample_uncertainty;
		// The estimate may have drifted since the last sample.
		const float pred_bitrate_estimate_var = this->bitrate_estimate_var_ + 5.f;

		this->bitrate_estimate_kbps_ = (sample_var * this->bitrate_estimate_kbps_ +
																		pred_bitrate_estimate_var * bitrate_sample_kbps) /
																	 (sample_var + pred_bitrate_estimate_var);
		this->bitrate_estimate_kbps_ = std::max(
			this->bitrate_estimate_kbps_, static_cast<float>(this->estimate_floor_.Get().bps() * 0.001));
		this->bitrate_estimate_var_ =
			sample_var * pred_bitrate_estimate_var / (sample_var + pred_bitrate_estimate_var);
	}

	float BitrateEstimator::UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms)
	{
		if (now_ms < this->prev_time_ms_)
		{
			// Time went backwards: start over.
			this->prev_time_ms_ = now_ms;
			this->sum_ = 0;
			this->current_window_ms_ = 0;
		}
		else if (this->prev_time_ms_ >= 0)
		{
			this->current_window_ms_ += now_ms - this->prev_time_ms_;

			// A gap longer than the window: nothing was received in it.
			if (now_ms - this->prev_time_ms_ > rate_window_ms)
			{
				this->sum_ = 0;
				this->current_window_ms_ %= rate_window_ms;
			}
		}

		this->prev_time_ms_ = now_ms;

		float bitrate_sample { -1.0f };

		if (this->current_window_ms_ >= rate_window_ms)
		{
			bitrate_sample = 8.0f * static_cast<float>(this->sum_) / static_cast<float>(rate_window_ms);
			this->current_window_ms_ -= rate_window_ms;
			this->sum_ = 0;
		}

		this->sum_ += bytes;

		return bitrate_sample;
	}

	std::optional<DataRate> BitrateEstimator::bitrate() const
	{
		if (this->bitrate_estimate_kbps_ < 0.f)
		{
			return std::nullopt;
		}

		return DataRate::BitsPerSec(this->bitrate_estimate_kbps_ * 1000.0f);
	}

	std::optional<DataRate> BitrateEstimator::PeekRate() const
	{
		if (this->current_window_ms_ > 0)
		{
			return DataSize::Bytes(this->sum_) / TimeDelta::Millis(this->current_window_ms_);
		}

		return std::nullopt;
	}

	void BitrateEstimator::ExpectFastRateChange()
	{
		// Wider uncertainty makes the filter follow the next samples closely.
		this->bitrate_estimate_var_ += 200;
	}
} // namespace webrtc
