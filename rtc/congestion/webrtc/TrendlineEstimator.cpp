// Turns each pair of receive and send deltas of packet groups into a delay trend and a
// bandwidth-usage hypothesis. Update drops pairs whose deltas were not calculated. UpdateTrendline
// adds the delay variation to a running sum, smooths it and keeps the last window of points.
// LinearFitSlope fits the slope of those points, Detect compares the scaled slope with a
// threshold, and UpdateThreshold then adapts that threshold. Between calls the estimator keeps the
// sums, the point history, the overuse timer and counter, and the threshold with its last update
// time.
#define QV_CLASS "webrtc::TrendlineEstimator"

#include "rtc/congestion/webrtc/TrendlineEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace webrtc
{
	// No network-state predictor is ever given in this system: the hook stays
	// for the construction signature only.
	TrendlineEstimator::TrendlineEstimator(NetworkStatePredictor* /*network_state_predictor*/)
	{
	}

	void TrendlineEstimator::Update(
		double recv_delta_ms, double send_delta_ms, int64_t /*send_time_ms*/, int64_t arrival_time_ms,
		bool calculated_deltas)
	{
		// Nothing is recorded and no detection runs for such a pair, so the hypothesis and
		// threshold keep their values.
		if (!calculated_deltas)
		{
			return;
		}

		UpdateTrendline(recv_delta_ms, send_delta_ms, arrival_time_ms);
	}

	void TrendlineEstimator::UpdateTrendline(
		double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms)
	{
		const double delta_ms = recv_delta_ms - send_delta_ms;

		// The count stops at 1000, and Detect uses it only up to kMinNumDeltas.
		this->num_of_deltas_ = std::min(this->num_of_deltas_, 999) + 1;

		// The first arrival becomes zero on the x axis, so the fit works on small relative times.
		if (this->first_arrival_time_ms_ == -1)
		{
			this->first_arrival_time_ms_ = arrival_time_ms;
		}

		this->accumulated_delay_ += delta_ms;
		// This is exponential smoothing with coefficient 0.9: from a smoothed delay of 0 and an
		// accumulated delay of 10 ms, one step gives 0.9*0 + 0.1*10 = 1 ms.
		this->smoothed_delay_ = this->smoothing_coef_ * this->smoothed_delay_ +
														(1 - this->smoothing_coef_) * this->accumulated_delay_;

		this->delay_hist_.push_back(
			{ static_cast<double>(arrival_time_ms - this->first_arrival_time_ms_), this->smoothed_delay_,
				this->accumulated_delay_ });

		if (this->delay_hist_.size() > this->window_size_)
		{
			this->delay_hist_.pop_front();
		}

		// Until the window holds 20 points, the previous trend is passed on, so the first 19
		// updates give a trend of 0.
		double trend = this->prev_trend_;

		if (this->delay_hist_.size() == this->window_size_)
		{
			trend = LinearFitSlope(this->delay_hist_, trend);
		}

		Detect(trend, send_delta_ms, arrival_time_ms);
	}

	// Least-squares slope of the smoothed delay over the arrival time; the
	// fallback when all points share one arrival time.
	double
	TrendlineEstimator::LinearFitSlope(const std::deque<PacketTiming>& packets, double fallback)
	{
		double sum_x { 0.0 };
		double sum_y { 0.0 };

		for (const auto& packet : packets)
		{
			sum_x += packet.arrival_time_ms;
			sum_y += packet.smoothed_delay_ms;
		}

		// The sizes are never zero here, because this is only called with a full window.
		const double x_avg = sum_x / static_cast<double>(packets.size());
		const double y_avg = sum_y / static_cast<double>(packets.size());
		double numerator { 0.0 };
		double denominator { 0.0 };

		for (const auto& packet : packets)
		{
			const double x = packet.arrival_time_ms;
			const double y = packet.smoothed_delay_ms;

			numerator += (x - x_avg) * (y - y_avg);
			denominator += (x - x_avg) * (x - x_avg);
		}

		if (denominator == 0.0)
		{
			return fallback;
		}

		return numerator / denominator;
	}

	void TrendlineEstimator::Detect(double trend, double ts_delta, int64_t now_ms)
	{
		if (this->num_of_deltas_ < 2)
		{
			this->hypothesis_ = BandwidthUsage::kBwNormal;

			return;
		}

		// For example, a trend of 0.5 after 30 deltas gives min(30, 60) * 0.5 * 4 = 60, which is
		// compared with the threshold (12.5 at the start).
		const double modified_trend =
			std::min(this->num_of_deltas_, kMinNumDeltas) * trend * this->threshold_gain_;

		this->prev_modified_trend_ = modified_trend;

		if (modified_trend > this->threshold_)
		{
			if (this->time_over_using_ == -1)
			{
				// Assume the overuse began halfway between the two groups.
				this->time_over_using_ = ts_delta / 2;
			}
			else
			{
				this->time_over_using_ += ts_delta;
			}

			// This counts consecutive detections above the threshold; the other branches reset it.
			this->overuse_counter_++;

			// Overuse is declared only after more than 10 ms above the threshold, at least two
			// detections in a row, and a trend that is not falling. Until then the hypothesis
			// keeps its previous value. Both counters are then reset, so the next overuse must
			// build up again.
			if (
				this->time_over_using_ > this->overusing_time_threshold_ && this->overuse_counter_ > 1 &&
				trend >= this->prev_trend_)
			{
				this->time_over_using_ = 0;
				this->overuse_counter_ = 0;
				this->hypothesis_ = BandwidthUsage::kBwOverusing;
			}
		}
		else if (modified_trend < -this->threshold_)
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

		this->prev_trend_ = trend;

		UpdateThreshold(modified_trend, now_ms);
	}

	void TrendlineEstimator::UpdateThreshold(double modified_trend, int64_t now_ms)
	{
		if (std::fabs(modified_trend) > this->threshold_ + kMaxAdaptOffsetMs)
		{
			// A spike such as a route change must not drag the threshold along.
			this->last_update_ms_ = now_ms;

			return;
		}

		// The threshold moves toward |modified_trend|, faster when it falls (0.039 per ms) than
		// when it rises (0.0087 per ms).
		const double k = std::fabs(modified_trend) < this->threshold_ ? this->k_down_ : this->k_up_;
		const int64_t time_delta_ms =
			this->last_update_ms_ == -1 ? 0 : std::min(now_ms - this->last_update_ms_, kMaxTimeDeltaMs);

		// For example, a threshold of 12.5, a trend of 20 and 10 ms elapsed give 12.5 +
		// 0.0087*7.5*10 ≈ 13.15. The first call moves nothing, because its elapsed time counts as
		// 0, and gaps count as at most 100 ms.
		this->threshold_ +=
			k * (std::fabs(modified_trend) - this->threshold_) * static_cast<double>(time_delta_ms);
		this->threshold_ = std::clamp(this->threshold_, kThresholdMin, kThresholdMax);
		this->last_update_ms_ = now_ms;
	}
} // namespace webrtc
