#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "rtc/congestion/webrtc/BandwidthUsage.hpp"
#include "rtc/congestion/webrtc/OverUseDetectorOptions.hpp"

namespace webrtc
{
	// A Kalman filter of the delay variation between timestamp groups: its
	// offset is the queuing-delay trend the detector judges.
	class OveruseEstimator
	{
	public:
		explicit OveruseEstimator(const OverUseDetectorOptions& options);

	public:
		void Update(
			int64_t t_delta, double ts_delta, int32_t size_delta, BandwidthUsage current_hypothesis,
			int64_t now_ms);
		// The estimated queuing-delay trend in ms.
		double offset() const { return this->offset_; }
		// Deltas seen so far, at most 1000.
		uint16_t num_of_deltas() const { return this->num_of_deltas_; }

	private:
		double UpdateMinFramePeriod(double ts_delta);
		void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);

	private:
		static constexpr uint16_t kDeltaCounterMax { 1000u };
		static constexpr size_t kMinFramePeriodHistoryLength { 60u };

	private:
		OverUseDetectorOptions options_;
		uint16_t num_of_deltas_ { 0u };
		double slope_;
		double offset_;
		double prev_offset_;
		double E_[2][2];
		double process_noise_[2];
		double avg_noise_;
		double var_noise_;
		std::deque<double> ts_delta_hist_;
	};
} // namespace webrtc
