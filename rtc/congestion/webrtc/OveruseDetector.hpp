#pragma once

#include <cstdint>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/BandwidthUsage.hpp"

namespace webrtc
{
	// Judges the filtered delay trend against an adaptive threshold: overusing
	// when the trend stays above it long enough, underusing below its negative.
	class OveruseDetector
	{
	public:
		explicit OveruseDetector(const WebRtcKeyValueConfig* key_value_config);

	public:
		// Updates the hypothesis from the estimator's offset and returns it.
		BandwidthUsage Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms);
		BandwidthUsage State() const { return this->hypothesis_; }
		double threshold() const { return this->threshold_; }

	private:
		void UpdateThreshold(double modified_offset, int64_t now_ms);
		void InitializeExperiment(const WebRtcKeyValueConfig& key_value_config);

	private:
		static constexpr int kMinNumDeltas { 60 };
		static constexpr double kMaxAdaptOffsetMs { 15.0 };
		static constexpr int64_t kMaxTimeDeltaMs { 100 };

	private:
		const bool in_experiment_;
		double k_up_ { 0.0087 };
		double k_down_ { 0.039 };
		double overusing_time_threshold_ { 100.0 };
		double threshold_ { 12.5 };
		int64_t last_update_ms_ { -1 };
		double prev_offset_ { 0.0 };
		double time_over_using_ { -1.0 };
		int overuse_counter_ { 0 };
		BandwidthUsage hypothesis_ { BandwidthUsage::kBwNormal };
	};
} // namespace webrtc
