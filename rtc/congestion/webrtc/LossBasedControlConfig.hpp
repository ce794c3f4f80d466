/*
 * Holds the tunables of the loss-based estimator as named trial parameters with defaults. The
 * constructor parses the trial string into them, and the estimator reads them either through Get()
 * or directly as values.
 */
#pragma once

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"

namespace webrtc
{
	// Settings of the loss-based estimator, from "WebRTC-Bwe-LossBasedControl":
	// the trial switches it on and its keys tune it.
	struct LossBasedControlConfig
	{
		// The same trial name both switches the estimator on and carries the key/value tuning.
		static constexpr const char* kBweLossBasedControl { "WebRTC-Bwe-LossBasedControl" };

		LossBasedControlConfig();
		LossBasedControlConfig(const LossBasedControlConfig&) = default;

		bool enabled;
		// Applied at RTTs at or above incr_high_rtt; max_incr applies at or below incr_low_rtt,
		// with linear interpolation between.
		FieldTrialParameter<double> min_increase_factor { "min_incr", 1.02 };
		FieldTrialParameter<double> max_increase_factor { "max_incr", 1.08 };
		FieldTrialParameter<TimeDelta> increase_low_rtt { "incr_low_rtt", TimeDelta::Millis(200) };
		FieldTrialParameter<TimeDelta> increase_high_rtt { "incr_high_rtt", TimeDelta::Millis(800) };
		// Multiplies the decaying acknowledged-rate peak to form the decrease target.
		FieldTrialParameter<double> decrease_factor { "decr", 0.99 };
		FieldTrialParameter<TimeDelta> loss_window { "loss_win", TimeDelta::Millis(800) };
		FieldTrialParameter<TimeDelta> loss_max_window { "loss_max_win", TimeDelta::Millis(800) };
		FieldTrialParameter<TimeDelta> acknowledged_rate_max_window { "ackrate_max_win",
																																	TimeDelta::Millis(800) };
		FieldTrialParameter<DataRate> increase_offset { "incr_offset", DataRate::BitsPerSec(1000) };
		// Together with the exponent, this gives the threshold loss = (balance /
		// bitrate)^exponent. At 2000 bps the increase threshold is 0.5, while the 4000 bps
		// decrease balance keeps the decrease threshold at 1.
		FieldTrialParameter<DataRate> loss_bandwidth_balance_increase { "balance_incr",
																																		DataRate::BitsPerSec(500) };
		FieldTrialParameter<DataRate> loss_bandwidth_balance_decrease { "balance_decr",
																																		DataRate::BitsPerSec(4000) };
		FieldTrialParameter<double> loss_bandwidth_balance_exponent { "exponent", 0.5 };
		FieldTrialParameter<bool> allow_resets { "resets", false };
		// Added to the round-trip time to give the minimum spacing between decreases.
		FieldTrialParameter<TimeDelta> decrease_interval { "decr_intvl", TimeDelta::Millis(300) };
		// Accepted for compatibility; nothing reads it.
		FieldTrialParameter<TimeDelta> loss_report_timeout { "timeout", TimeDelta::Millis(6000) };
	};
} // namespace webrtc
