/*
 * Reads whether the loss-based trial is enabled, then parses the same trial string for its tuning
 * keys. A parameter keeps its default unless its key appears in the string.
 */
#include "rtc/congestion/webrtc/LossBasedControlConfig.hpp"

#include "rtc/congestion/FieldTrial.hpp"

namespace webrtc
{
	LossBasedControlConfig::LossBasedControlConfig()
			: enabled(field_trial::IsEnabled(kBweLossBasedControl))
	{
		ParseFieldTrial(
			{ &this->min_increase_factor, &this->max_increase_factor, &this->increase_low_rtt,
				&this->increase_high_rtt, &this->decrease_factor, &this->loss_window,
				&this->loss_max_window, &this->acknowledged_rate_max_window, &this->increase_offset,
				&this->loss_bandwidth_balance_increase, &this->loss_bandwidth_balance_decrease,
				&this->loss_bandwidth_balance_exponent, &this->allow_resets, &this->decrease_interval,
				&this->loss_report_timeout },
			field_trial::FindFullName(kBweLossBasedControl));
	}
} // namespace webrtc
