/*
 * Keeps an exponentially smoothed link capacity in kbps together with a variance that is
 * normalized by that estimate. Update folds in each sample with weight alpha, and the bounds widen
 * the estimate by three deviations. The first sample sets the estimate outright, and until then
 * the bounds are infinity and zero.
 */
#include "rtc/congestion/webrtc/LinkCapacityEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace webrtc
{
	DataRate LinkCapacityEstimator::UpperBound() const
	{
		if (!this->estimate_kbps_)
		{
			return DataRate::PlusInfinity();
		}

		// The deviation in kbps is sqrt(normalized variance × estimate). For example, a variance
		// of 0.4 at 1000 kbps gives 20 kbps, so the upper bound is 1060 kbps.
		return DataRate::KilobitsPerSec(*this->estimate_kbps_ + 3 * deviation_estimate_kbps());
	}

	DataRate LinkCapacityEstimator::LowerBound() const
	{
		if (!this->estimate_kbps_)
		{
			return DataRate::Zero();
		}

		return DataRate::KilobitsPerSec(
			std::max(0.0, *this->estimate_kbps_ - 3 * deviation_estimate_kbps()));
	}

	DataRate LinkCapacityEstimator::estimate() const
	{
		return DataRate::KilobitsPerSec(*this->estimate_kbps_);
	}

	void LinkCapacityEstimator::Update(DataRate capacity_sample, double alpha)
	{
		const auto sampleKbps = static_cast<double>(capacity_sample.kbps());

		if (!this->estimate_kbps_)
		{
			this->estimate_kbps_ = sampleKbps;
		}
		else
		{
			this->estimate_kbps_ = (1 - alpha) * *this->estimate_kbps_ + alpha * sampleKbps;
		}

		// The variance is kept relative to the estimate (normalized by it), so that
		// the same deviation fits low and high rates.
		const double norm = std::max(*this->estimate_kbps_, 1.0);
		const double errorKbps = *this->estimate_kbps_ - sampleKbps;

		this->deviation_kbps_ =
			(1 - alpha) * this->deviation_kbps_ + alpha * errorKbps * errorKbps / norm;
		// The clamp keeps the normalized variance between 0.4 and 2.5, so one outlying sample
		// cannot blow up or collapse the bounds.
		this->deviation_kbps_ = std::clamp(this->deviation_kbps_, kMinDeviation, kMaxDeviation);
	}

	double LinkCapacityEstimator::deviation_estimate_kbps() const
	{
		return std::sqrt(this->deviation_kbps_ * *this->estimate_kbps_);
	}
} // namespace webrtc
