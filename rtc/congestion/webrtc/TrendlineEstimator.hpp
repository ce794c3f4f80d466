#pragma once

#include <cmath>
#include <cstdint>
#include <deque>

#include "rtc/congestion/webrtc/BandwidthUsage.hpp"
#include "rtc/congestion/webrtc/DelayIncreaseDetectorInterface.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimator.hpp"

namespace webrtc
{
	// Fits a line through the smoothed accumulated delay of the last 20 packet
	// groups; a slope that stays above an adaptive threshold means the path is
	// queueing (overusing), one below its negative means the queue drains.
	class TrendlineEstimator : public DelayIncreaseDetectorInterface
	{
	public:
		struct PacketTiming
		{
			// Relative to the first arrival.
			double arrival_time_ms;
			double smoothed_delay_ms;
			double raw_delay_ms;
		};

	public:
		static constexpr uint32_t kWindowSize { 20u };
		// The slope is scaled by min(deltas, this), so that a young estimate
		// reacts less.
		static constexpr int32_t kMinNumDeltas { 60 };
		static constexpr double kThresholdMin { 6.0 };
		static constexpr double kThresholdMax { 600.0 };
		// A trend this far beyond the threshold is an outlier the threshold does
		// not adapt to.
		static constexpr double kMaxAdaptOffsetMs { 15.0 };
		static constexpr int64_t kMaxTimeDeltaMs { 100 };

	public:
		explicit TrendlineEstimator(NetworkStatePredictor* network_state_predictor);

	public:
		// DelayIncreaseDetectorInterface.
		void Update(
			double recv_delta_ms, double send_delta_ms, int64_t send_time_ms, int64_t arrival_time_ms,
			bool calculated_deltas) override;
		BandwidthUsage State() const override { return this->hypothesis_; }

	public:
		void UpdateThreshold(double modified_trend, int64_t now_ms);
		double threshold() const { return this->threshold_; }
		double prev_trend() const { return this->prev_trend_; }
		int32_t num_of_deltas() const { return this->num_of_deltas_; }

	private:
		void UpdateTrendline(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms);
		void Detect(double trend, double ts_delta, int64_t now_ms);
		static double LinearFitSlope(const std::deque<PacketTiming>& packets, double fallback);

	private:
		const uint32_t window_size_ { kWindowSize };
		const double smoothing_coef_ { 0.9 };
		const double threshold_gain_ { 4.0 };
		int32_t num_of_deltas_ { 0 };
		int64_t first_arrival_time_ms_ { -1 };
		double accumulated_delay_ { 0.0 };
		double smoothed_delay_ { 0.0 };
		std::deque<PacketTiming> delay_hist_;
		const double k_up_ { 0.0087 };
		const double k_down_ { 0.039 };
		double overusing_time_threshold_ { 10.0 };
		double threshold_ { 12.5 };
		double prev_modified_trend_ { NAN };
		int64_t last_update_ms_ { -1 };
		double prev_trend_ { 0.0 };
		double time_over_using_ { -1.0 };
		int32_t overuse_counter_ { 0 };
		BandwidthUsage hypothesis_ { BandwidthUsage::kBwNormal };
	};
} // namespace webrtc
