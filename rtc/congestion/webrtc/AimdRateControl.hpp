#pragma once

#include <cstdint>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/FieldTrialOptional.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/LinkCapacityEstimator.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/RateControlInput.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	namespace congestion_controller
	{
		// The lowest bitrate any estimate goes down to.
		int GetMinBitrateBps();
		DataRate GetMinBitrate();
	} // namespace congestion_controller

	// Whether "WebRTC-AdaptiveBweThreshold" begins with "Disabled".
	bool AdaptiveThresholdExperimentIsDisabled(const WebRtcKeyValueConfig& key_value_config);

	// Additive-increase, multiplicative-decrease bitrate control: increases while
	// the path is normal, backs off on overuse, holds otherwise.
	class AimdRateControl
	{
	public:
		// Receive side.
		explicit AimdRateControl(const WebRtcKeyValueConfig* key_value_config);
		AimdRateControl(const WebRtcKeyValueConfig* key_value_config, bool send_side);

	public:
		void SetStartBitrate(DataRate start_bitrate);
		void SetMinBitrate(DataRate min_bitrate);
		bool ValidEstimate() const { return this->bitrate_is_initialized_; }
		TimeDelta GetFeedbackInterval() const;
		// Whether a new overuse may reduce the bitrate again: a reduction is
		// allowed once per round trip, or at once when the throughput fell to half.
		bool TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const;
		bool InitialTimeToReduceFurther(Timestamp at_time) const;
		DataRate LatestEstimate() const { return this->current_bitrate_; }
		void SetRtt(TimeDelta rtt) { this->rtt_ = rtt; }
		DataRate Update(const RateControlInput* input, Timestamp at_time);
		void SetInApplicationLimitedRegion(bool in_alr) { this->in_alr_ = in_alr; }
		void SetEstimate(DataRate bitrate, Timestamp at_time);
		void SetNetworkStateEstimate(const std::optional<NetworkStateEstimate>& estimate)
		{
			this->network_estimate_ = estimate;
		}
		double GetNearMaxIncreaseRateBpsPerSecond() const;
		TimeDelta GetExpectedBandwidthPeriod() const;

	private:
		enum class RateControlState : int32_t
		{
			kRcHold = 0,
			kRcIncrease = 1,
			kRcDecrease = 2
		};

	private:
		static double ReadBackoffFactor(const WebRtcKeyValueConfig& key_value_config);

	private:
		DataRate ChangeBitrate(DataRate new_bitrate, const RateControlInput& input, Timestamp at_time);
		DataRate ClampBitrate(DataRate new_bitrate, DataRate estimated_throughput) const;
		DataRate MultiplicativeRateIncrease(
			Timestamp at_time, Timestamp last_time, DataRate current_bitrate) const;
		DataRate AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const;
		void ChangeState(const RateControlInput& input, Timestamp at_time);

	private:
		DataRate min_configured_bitrate_;
		DataRate current_bitrate_;
		DataRate latest_estimated_throughput_;
		LinkCapacityEstimator link_capacity_;
		std::optional<NetworkStateEstimate> network_estimate_;
		RateControlState rate_control_state_ { RateControlState::kRcHold };
		Timestamp time_last_bitrate_change_ { Timestamp::MinusInfinity() };
		Timestamp time_last_bitrate_decrease_ { Timestamp::MinusInfinity() };
		Timestamp time_first_throughput_estimate_ { Timestamp::MinusInfinity() };
		bool bitrate_is_initialized_ { false };
		double beta_;
		bool in_alr_ { false };
		TimeDelta rtt_;
		const bool send_side_;
		const bool in_experiment_;
		// Stop increasing while in the application-limited region (send side).
		const bool no_bitrate_increase_in_alr_;
		// Only with a network estimate, which nothing in this system produces.
		const bool estimate_bounded_backoff_;
		const bool estimate_bounded_increase_;
		std::optional<DataRate> last_decrease_;
		FieldTrialOptional<TimeDelta> initial_backoff_interval_ { "initial_backoff_interval" };
		FieldTrialParameter<DataRate> low_throughput_threshold_ { "low_throughput", DataRate::Zero() };
		FieldTrialOptional<double> capacity_deviation_ratio_threshold_ { "cap_thr", 0.2 };
		FieldTrialOptional<double> capacity_limit_deviation_factor_ { "cap_lim", 1.0 };
	};
} // namespace webrtc
