// A two-state Kalman filter estimates, for each timestamp group, how the gap between arrival delta
// and send-timestamp delta depends on the size delta (slope) and on a constant part (offset).
// Update runs the prediction step by adding process noise to the covariance E_, then computes the
// residual against slope * size + offset. It next updates the noise statistics and applies the
// gain to both states. The caller passes in the detector's current hypothesis, which widens the
// offset's uncertainty and decides whether noise is learned. UpdateMinFramePeriod keeps recent
// timestamp deltas so the noise filter's time constant follows the shortest frame period.
#define QV_CLASS "webrtc::OveruseEstimator"

#include "rtc/congestion/webrtc/OveruseEstimator.hpp"

#include <algorithm>
#include <cmath>

#include "worker/Logger.hpp"

namespace webrtc
{
	// prev_offset_ starts equal to offset_, so the first trend check in Update sees no change in
	// either direction.
	OveruseEstimator::OveruseEstimator(const OverUseDetectorOptions& options)
			: options_(options), slope_(options.initial_slope), offset_(options.initial_offset),
				prev_offset_(options.initial_offset), E_ { { options.initial_e[0][0],
																										 options.initial_e[0][1] },
																									 { options.initial_e[1][0],
																										 options.initial_e[1][1] } },
				process_noise_ { options.initial_process_noise[0], options.initial_process_noise[1] },
				avg_noise_(options.initial_avg_noise), var_noise_(options.initial_var_noise)
	{
	}

	void OveruseEstimator::Update(
		int64_t t_delta, double ts_delta, int32_t size_delta, BandwidthUsage current_hypothesis,
		int64_t /*now_ms*/)
	{
		// Records ts_delta in the history as a side effect; the returned minimum covers this delta
		// and up to 59 earlier ones.
		const double minFramePeriod = UpdateMinFramePeriod(ts_delta);
		// The measurement: for example, arrivals spread over 25 ms against send timestamps 20 ms
		// apart give 5 ms.
		const double tTsDelta = static_cast<double>(t_delta) - ts_delta;
		const double sizeDelta = static_cast<double>(size_delta);
		const double h[2] = { sizeDelta, 1.0 };

		// The uint16_t + 1 is computed as int, so the counter saturates at 1000 rather than
		// wrapping.
		this->num_of_deltas_ = std::min<uint16_t>(this->num_of_deltas_ + 1, kDeltaCounterMax);

		// Update the Kalman filter.
		this->E_[0][0] += this->process_noise_[0];
		// Only the diagonal gets process noise: slope and offset drift as independent random
		// walks.
		this->E_[1][1] += this->process_noise_[1];

		// A trend against the hypothesis makes the offset less certain.
		if (
			(current_hypothesis == BandwidthUsage::kBwOverusing && this->offset_ < this->prev_offset_) ||
			(current_hypothesis == BandwidthUsage::kBwUnderusing && this->offset_ > this->prev_offset_))
		{
			// The offset's variance then grows by 11 times its process noise in this step, so the
			// gain on the offset rises and it follows the new trend faster.
			this->E_[1][1] += 10 * this->process_noise_[1];
		}

		// Eh is E_ times h, with h = [size delta, 1]; it feeds both the gain and its denominator.
		const double Eh[2] = { this->E_[0][0] * h[0] + this->E_[0][1] * h[1],
													 this->E_[1][0] * h[0] + this->E_[1][1] * h[1] };
		const double residual = tTsDelta - this->slope_ * h[0] - this->offset_;
		const bool inStableState = (current_hypothesis == BandwidthUsage::kBwNormal);
		// Once UpdateNoiseEstimate has run, var_noise_ is at least 1, so this bound is at least 3.
		const double maxResidual = 3.0 * std::sqrt(this->var_noise_);

		// Outliers are limited so that a single one cannot move the noise estimate far.
		if (std::fabs(residual) < maxResidual)
		{
			UpdateNoiseEstimate(residual, minFramePeriod, inStableState);
		}
		else
		{
			// The clamp keeps the sign: with var_noise_ 4 the bound is 6, and a residual of -10 is
			// fed to the noise filter as -6.
			UpdateNoiseEstimate(residual < 0 ? -maxResidual : maxResidual, minFramePeriod, inStableState);
		}

		// Uses var_noise_ after this call's noise update, so the new noise level already shapes
		// this step's gain.
		const double denom = this->var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
		const double K[2] = { Eh[0] / denom, Eh[1] / denom };
		const double IKh[2][2] = { { 1.0 - K[0] * h[0], -K[0] * h[1] },
															 { -K[1] * h[0], 1.0 - K[1] * h[1] } };
		// Row 0 is overwritten first but rows 1 still need its old values; together the four lines
		// compute E_ = (I - K h^T) E_.
		const double e00 = this->E_[0][0];
		const double e01 = this->E_[0][1];

		// Update the state.
		this->E_[0][0] = e00 * IKh[0][0] + this->E_[1][0] * IKh[0][1];
		this->E_[0][1] = e01 * IKh[0][0] + this->E_[1][1] * IKh[0][1];
		this->E_[1][0] = e00 * IKh[1][0] + this->E_[1][0] * IKh[1][1];
		this->E_[1][1] = e01 * IKh[1][0] + this->E_[1][1] * IKh[1][1];

		// The covariance matrix must stay positive semi-definite.
		const bool positiveSemiDefinite =
			this->E_[0][0] + this->E_[1][1] >= 0 &&
			this->E_[0][0] * this->E_[1][1] - this->E_[0][1] * this->E_[1][0] >= 0 && this->E_[0][0] >= 0;

		// The condition is only logged; the filter keeps running with the matrix as it is.
		if (!positiveSemiDefinite)
		{
			LogError("the over-use estimator's covariance matrix is no longer semi-definite");
		}

		this->slope_ = this->slope_ + K[0] * residual;
		// The old offset is kept so the next Update can tell whether the offset is rising or
		// falling.
		this->prev_offset_ = this->offset_;
		this->offset_ = this->offset_ + K[1] * residual;
	}

	double OveruseEstimator::UpdateMinFramePeriod(double ts_delta)
	{
		double minFramePeriod = ts_delta;

		if (this->ts_delta_hist_.size() >= kMinFramePeriodHistoryLength)
		{
			this->ts_delta_hist_.pop_front();
		}

		for (const double oldTsDelta : this->ts_delta_hist_)
		{
			minFramePeriod = std::min(oldTsDelta, minFramePeriod);
		}

		this->ts_delta_hist_.push_back(ts_delta);

		return minFramePeriod;
	}

	// Delay seen while overusing or underusing is not treated as noise, so the statistics stay
	// frozen outside the normal hypothesis.
	void OveruseEstimator::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state)
	{
		if (!stable_state)
		{
			return;
		}

		// Faster filter during start-up to adapt to the jitter level quickly.
		const double alpha = this->num_of_deltas_ > 10 * 30 ? 0.002 : 0.01;
		// The filter's time constant follows the frame rate: at 30 fps it is
		// 1 / (1 - alpha) frames.
		const double beta = std::pow(1 - alpha, ts_delta * 30.0 / 1000.0);

		// For example, with alpha 0.01 and a 66.7 ms frame period the exponent is 2, so beta is
		// 0.9801 and each sample moves the mean twice as much as at 30 fps.
		this->avg_noise_ = beta * this->avg_noise_ + (1 - beta) * residual;
		this->var_noise_ = beta * this->var_noise_ +
											 (1 - beta) * (this->avg_noise_ - residual) * (this->avg_noise_ - residual);

		// The floor keeps the outlier bound at 3 or more and the gain denominator away from zero.
		if (this->var_noise_ < 1)
		{
			this->var_noise_ = 1;
		}
	}
} // namespace webrtc
