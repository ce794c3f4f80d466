// Classifies the delay offset from the estimator as overuse, underuse or normal by scaling it by
// the delta count and comparing it against a threshold. Overuse takes effect only after the signal
// persists beyond a time threshold, over more than one sample, while the offset is not falling.
// Underuse and normal take effect immediately. Unless the adaptive-threshold trial is disabled,
// the threshold itself follows the scaled offset, at rates k_up and k_down read from the trial
// string.
#define QV_CLASS "webrtc::OveruseDetector"

#include "rtc/congestion/webrtc/OveruseDetector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		constexpr const char* kAdaptiveThresholdExperiment { "WebRTC-AdaptiveBweThreshold" };
		constexpr std::string_view kEnabledPrefix { "Enabled" };
		// "Enabled-" and at least two characters of numbers.
		constexpr size_t kMinExperimentLength { kEnabledPrefix.size() + 3u };

		// k_up and k_down from "Enabled-<k_up>,<k_down>"; false when not both are there.
		bool ReadExperimentConstants(
			const WebRtcKeyValueConfig& key_value_config, double* k_up, double* k_down)
		{
			const std::string experimentString = key_value_config.Lookup(kAdaptiveThresholdExperiment);

			// The value must start with the prefix and be long enough to hold the separator and
			// two numbers.
			if (
				experimentString.length() < kMinExperimentLength ||
				!experimentString.starts_with(kEnabledPrefix))
			{
				return false;
			}

			// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
			return std::sscanf(
							 experimentString.substr(kEnabledPrefix.size() + 1).c_str(), "%lf,%lf", k_up,
							 k_down) == 2;
		}
	} // namespace

	OveruseDetector::OveruseDetector(const WebRtcKeyValueConfig* key_value_config)
			: in_experiment_(!AdaptiveThresholdExperimentIsDisabled(*key_value_config))
	{
		if (this->in_experiment_)
		{
			InitializeExperiment(*key_value_config);
		}
	}

	BandwidthUsage
	OveruseDetector::Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms)
	{
		// With fewer than two deltas there is no trend yet, so the call reports normal and leaves
		// all state unchanged.
		if (num_of_deltas < 2)
		{
			return BandwidthUsage::kBwNormal;
		}

		// Scaling by the delta count, capped at kMinNumDeltas, makes the signal grow as more
		// deltas back it.
		const double T = std::min(num_of_deltas, kMinNumDeltas) * offset;

		if (T > this->threshold_)
		{
			if (this->time_over_using_ == -1)
			{
				// Initialize the timer. Assume that we've been over-using half of the time
				// since the previous sample.
				this->time_over_using_ = ts_delta / 2;
			}
			else
			{
				// Increment timer.
				this->time_over_using_ += ts_delta;
			}

			++this->overuse_counter_;

			// Overuse requires the time threshold to be exceeded, a second consecutive sample
			// above the threshold, and an offset that is not falling.
			if (
				this->time_over_using_ > this->overusing_time_threshold_ && this->overuse_counter_ > 1 &&
				offset >= this->prev_offset_)
			{
				// The counters restart, so signalling overuse again needs another full spell.
				this->time_over_using_ = 0;
				this->overuse_counter_ = 0;
				this->hypothesis_ = BandwidthUsage::kBwOverusing;
			}
		}
		else if (T < -this->threshold_)
		{
			this->time_over_using_ = -1;
			this->overuse_counter_ = 0;
			this->hypothesis_ = BandwidthUsage::kBwUnderusing;
		}
		else
		{
			this->time_over_using_ = -1;
			this->overuse_counter_ = 0;
			this->hypothesis_ = BandwidthUsage::kBwNormal;
		}

		// The offset is kept on every call for the not-falling test above.
		this->prev_offset_ = offset;

		if (this->in_experiment_)
		{
			UpdateThreshold(T, now_ms);
		}

		return this->hypothesis_;
	}

	void OveruseDetector::UpdateThreshold(double modified_offset, int64_t now_ms)
	{
		if (this->last_update_ms_ == -1)
		{
			this->last_update_ms_ = now_ms;
		}

		// A spike far beyond the threshold (a large burst, a route change) must not
		// drag the threshold along.
		if (std::fabs(modified_offset) > this->threshold_ + kMaxAdaptOffsetMs)
		{
			// The clock still advances, so the next normal update does not count the skipped
			// interval.
			this->last_update_ms_ = now_ms;

			return;
		}

		// Below the threshold it shrinks at k_down; at or above it, it grows at k_up.
		const double k = std::fabs(modified_offset) < this->threshold_ ? this->k_down_ : this->k_up_;
		// Elapsed time is capped at kMaxTimeDeltaMs, so a long gap cannot make one step jump the
		// threshold.
		const int64_t timeDeltaMs = std::min(now_ms - this->last_update_ms_, kMaxTimeDeltaMs);

		this->threshold_ +=
			k * (std::fabs(modified_offset) - this->threshold_) * static_cast<double>(timeDeltaMs);
		this->threshold_ = std::clamp(this->threshold_, 6.0, 600.0);
		this->last_update_ms_ = now_ms;
	}

	void OveruseDetector::InitializeExperiment(const WebRtcKeyValueConfig& key_value_config)
	{
		double kUp { 0.0 };
		double kDown { 0.0 };

		// The 10 ms overuse time applies whenever the experiment is active; k_up and k_down keep
		// their defaults if the constants cannot be parsed.
		this->overusing_time_threshold_ = 10.0;

		if (ReadExperimentConstants(key_value_config, &kUp, &kDown))
		{
			this->k_up_ = kUp;
			this->k_down_ = kDown;
		}
	}
} // namespace webrtc
