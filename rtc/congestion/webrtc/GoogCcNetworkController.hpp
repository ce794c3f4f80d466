/*
 * Declares the send-side controller that turns each network event into a NetworkControlUpdate:
 * every handler takes one message by value and returns what should change. It owns its estimators
 * and sub-controllers through unique_ptr. The probe and window-pushback controllers are held in
 * const pointers, so they cannot be reseated after construction, while the others can be replaced.
 * Rate bounds, loss counters, recent RTTs, the last reported estimates and an optional data window
 * are state shared across handlers. GetNetworkState is the one public read that is declared const.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/AcknowledgedBitrateEstimator.hpp"
#include "rtc/congestion/webrtc/AlrDetector.hpp"
#include "rtc/congestion/webrtc/CongestionWindowPushbackController.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/DelayBasedBwe.hpp"
#include "rtc/congestion/webrtc/FieldTrialFlag.hpp"
#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "rtc/congestion/webrtc/NetworkControllerInterface.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimator.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/ProbeBitrateEstimator.hpp"
#include "rtc/congestion/webrtc/ProbeController.hpp"
#include "rtc/congestion/webrtc/RateControlSettings.hpp"
#include "rtc/congestion/webrtc/SendSideBandwidthEstimation.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// The send-side network controller: joins the delay-based, loss-based,
	// acknowledged and probe estimators, the probe controller, the ALR detector
	// and the optional window pushback, and answers every event with what the
	// pacer, the prober and the target-rate observer must do next.
	class GoogCcNetworkController : public NetworkControllerInterface
	{
	public:
		// A plain multiplier, not a rate or a time like the neighbouring constants.
		static constexpr double kDefaultPacingFactor { 2.5 };
		// Loss from transport-wide feedback is reported at most this often.
		static constexpr TimeDelta kLossUpdateInterval { TimeDelta::Millis(1000) };
		// A count of entries rather than a duration; it is unsigned so it compares directly with
		// container sizes.
		static constexpr size_t kMaxFeedbackRttWindow { 32u };
		// 3000 bytes, held as DataSize so it combines with other sizes without unit conversion.
		static constexpr DataSize kMinCongestionWindow { DataSize::Bytes(3000) };

	public:
		// GoogCcConfig holds unique_ptrs and cannot be copied, so callers must move it in, as the
		// factory does.
		GoogCcNetworkController(NetworkControllerConfig config, GoogCcConfig goog_cc_config);

	public:
		// NetworkControllerInterface.
		NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override;
		NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override;
		NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override;
		NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override;
		NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override;
		NetworkControlUpdate OnSentPacket(SentPacket msg) override;
		NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override;
		NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override;
		NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override;
		NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override;
		NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) override;

	public:
		// Being const, it cannot reassign any member; it reports the state as of at_time.
		NetworkControlUpdate GetNetworkState(Timestamp at_time) const;

	private:
		// Takes the update by pointer so it can add to a result the caller is already building.
		void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp at_time);
		void UpdateCongestionWindowSize(TimeDelta time_since_last_packet);
		PacingBudget GetPacingRates(Timestamp at_time) const;
		void ClampConstraints();
		// Returns probe cluster configs, so a change of constraints can ask for probing in the
		// same update.
		std::vector<ProbeClusterConfig> ResetConstraints(TargetRateConstraints new_constraints);
		void ApplyDataWindow(NetworkControlUpdate* update);

	private:
		const FieldTrialBasedConfig trial_based_config_;
		// Only read through this pointer; the controller cannot change the configuration it points
		// to.
		const WebRtcKeyValueConfig* key_value_config_;
		const bool packet_feedback_only_;
		// Field-trial flags with the keys "Enabled" and "ack"; unlike the feature bools below,
		// they are not const.
		FieldTrialFlag safe_reset_on_route_change_ { "Enabled" };
		FieldTrialFlag safe_reset_acknowledged_rate_ { "ack" };
		// Feature switches fixed at construction.
		const bool use_stable_bandwidth_estimate_;
		const bool use_downlink_delay_for_congestion_window_;
		const bool fall_back_to_probe_rate_;
		const bool use_min_allocatable_as_lower_bound_;
		const RateControlSettings rate_control_settings_;
		const std::unique_ptr<ProbeController> probe_controller_;
		const std::unique_ptr<CongestionWindowPushbackController>
			congestion_window_pushback_controller_;
		// Non-const owners, so these components can be replaced after construction.
		std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
		std::unique_ptr<AlrDetector> alr_detector_;
		std::unique_ptr<ProbeBitrateEstimator> probe_bitrate_estimator_;
		std::unique_ptr<NetworkStateEstimator> network_estimator_;
		std::unique_ptr<NetworkStatePredictor> network_state_predictor_;
		std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
		std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;
		std::optional<NetworkControllerConfig> initial_config_;
		// The bounds start wide open, at zero below and plus infinity above.
		DataRate min_data_rate_ { DataRate::Zero() };
		DataRate max_data_rate_ { DataRate::PlusInfinity() };
		std::optional<DataRate> starting_rate_;
		bool first_packet_sent_ { false };
		std::optional<NetworkStateEstimate> estimate_;
		// Minus infinity compares earlier than any real time, so the first check against it is
		// already due.
		Timestamp next_loss_update_ { Timestamp::MinusInfinity() };
		// Packet counts gathered between loss updates.
		int32_t lost_packets_since_last_loss_update_ { 0 };
		int32_t expected_packets_since_last_loss_update_ { 0 };
		std::deque<int64_t> feedback_max_rtts_;
		DataRate last_loss_based_target_rate_;
		DataRate last_pushback_target_rate_;
		int32_t last_estimated_bitrate_bps_ { 0 };
		// Loss held as a uint8_t, so its range is 0..255 and not a percentage.
		uint8_t last_estimated_fraction_loss_ { 0u };
		int64_t last_estimated_rtt_ms_ { 0 };
		double pacing_factor_;
		DataRate min_total_allocated_bitrate_;
		DataRate max_padding_rate_;
		DataRate max_total_allocated_bitrate_ { DataRate::Zero() };
		bool previously_in_alr_ { false };
		// Empty means that no data window has been set.
		std::optional<DataSize> current_data_window_;
	};
} // namespace webrtc
