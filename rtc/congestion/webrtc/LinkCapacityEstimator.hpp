#pragma once

#include <optional>

#include "rtc/congestion/webrtc/DataRate.hpp"

namespace webrtc
{
	// A smoothed estimate of the link capacity, with a relative deviation, from
	// the throughput seen at overuse (and at successful probes).
	class LinkCapacityEstimator
	{
	public:
		LinkCapacityEstimator() = default;

	public:
		// Estimate plus three standard deviations; plus infinity without an estimate.
		DataRate UpperBound() const;
		// Estimate minus three standard deviations, at least 0; 0 without an estimate.
		DataRate LowerBound() const;
		void Reset() { this->estimate_kbps_.reset(); }
		void OnOveruseDetected(DataRate acknowledged_rate) { Update(acknowledged_rate, 0.05); }
		void OnProbeRate(DataRate probe_rate) { Update(probe_rate, 0.5); }
		bool has_estimate() const { return this->estimate_kbps_.has_value(); }
		// Requires an estimate.
		DataRate estimate() const;

	private:
		static constexpr double kMinDeviation { static_cast<double>(0.4f) };
		static constexpr double kMaxDeviation { 2.5 };

	private:
		void Update(DataRate capacity_sample, double alpha);
		double deviation_estimate_kbps() const;

	private:
		std::optional<double> estimate_kbps_;
		double deviation_kbps_ { 0.4 };
	};
} // namespace webrtc
