#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/LinkCapacityTracker.hpp"
#include "rtc/congestion/webrtc/LossBasedBandwidthEstimation.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/RttBasedBackoff.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// The send-side target rate: raised by 8 % a second while loss is low, cut
	// in proportion to the loss when it is high, and bounded by the receiver's
	// limit, the delay-based estimate, the loss-based estimate and the
	// configured minimum and maximum.
	class SendSideBandwidthEstimation
	{
	public:
		static constexpr DataRate kDefaultMaxBitrate { DataRate::BitsPerSec(1000000000) };
		// Loss fractions are computed over at least this many packets.
		static constexpr int32_t kLimitNumPackets { 20 };
		static constexpr TimeDelta kBweIncreaseInterval { TimeDelta::Millis(1000) };
		static constexpr TimeDelta kBweDecreaseInterval { TimeDelta::Millis(300) };
		static constexpr TimeDelta kStartPhase { TimeDelta::Millis(2000) };
		static constexpr TimeDelta kMaxRtcpFeedbackInterval { TimeDelta::Millis(5000) };
		// A loss report steers the target this long.
		static constexpr TimeDelta kLossReportValidity { TimeDelta::Millis(6000) };
		static constexpr TimeDelta kFeedbackTimeout { kMaxRtcpFeedbackInterval * int64_t { 3 } };
		static constexpr TimeDelta kFeedbackTimeoutRetry { TimeDelta::Millis(1000) };
		static constexpr TimeDelta kLowBitrateLogPeriod { TimeDelta::Millis(10000) };
		static constexpr float kDefaultLowLossThreshold { 0.02f };
		static constexpr float kDefaultHighLossThreshold { 0.1f };

	public:
		SendSideBandwidthEstimation();

	public:
		void OnRouteChange();
		void CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const;
		DataRate GetEstimatedLinkCapacity() const { return this->link_capacity_.estimate(); }
		// Runs on every process interval and after each loss update.
		void UpdateEstimate(Timestamp at_time);
		void OnSentPacket(const SentPacket& sent_packet);
		void UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt);
		void UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth);
		void UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate);
		void UpdateReceiverBlock(
			uint8_t fraction_loss, TimeDelta rtt, int number_of_packets, Timestamp at_time);
		void UpdatePacketsLost(int packets_lost, int number_of_packets, Timestamp at_time);
		void UpdateRtt(TimeDelta rtt, Timestamp at_time);
		void SetBitrates(
			std::optional<DataRate> send_bitrate, DataRate min_bitrate, DataRate max_bitrate,
			Timestamp at_time);
		void SetSendBitrate(DataRate bitrate, Timestamp at_time);
		void SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate);
		int GetMinBitrate() const { return static_cast<int>(this->min_bitrate_configured_.bps()); }
		void SetAcknowledgedRate(std::optional<DataRate> acknowledged_rate, Timestamp at_time);
		void IncomingPacketFeedbackVector(const TransportPacketsFeedback& report);

	private:
		// Reads "WebRTC-BweLossExperiment"; false (thresholds untouched) when off.
		static bool ReadBweLossExperimentParameters(
			float* low_loss_threshold, float* high_loss_threshold, uint32_t* bitrate_threshold_kbps);

	private:
		bool IsInStartPhase(Timestamp at_time) const;
		void UpdateMinHistory(Timestamp at_time);
		DataRate MaybeRampupOrBackoff(DataRate new_bitrate, Timestamp at_time);
		void CapBitrateToThresholds(Timestamp at_time, DataRate bitrate);

	private:
		RttBasedBackoff rtt_backoff_;
		LinkCapacityTracker link_capacity_;
		// The targets of about the last second, ascending from the front, so
		// that the front is the smallest.
		std::deque<std::pair<Timestamp, DataRate>> min_bitrate_history_;
		int32_t lost_packets_since_last_loss_update_ { 0 };
		int32_t expected_packets_since_last_loss_update_ { 0 };
		std::optional<DataRate> acknowledged_rate_;
		DataRate current_target_ { DataRate::Zero() };
		DataRate min_bitrate_configured_;
		DataRate max_bitrate_configured_ { kDefaultMaxBitrate };
		Timestamp last_low_bitrate_log_ { Timestamp::MinusInfinity() };
		bool has_decreased_since_last_fraction_loss_ { false };
		Timestamp last_loss_feedback_ { Timestamp::MinusInfinity() };
		Timestamp last_loss_packet_report_ { Timestamp::MinusInfinity() };
		Timestamp last_timeout_ { Timestamp::MinusInfinity() };
		uint8_t last_fraction_loss_ { 0u };
		TimeDelta last_round_trip_time_ { TimeDelta::Zero() };
		// 0: no limit.
		DataRate receiver_limit_ { DataRate::Zero() };
		DataRate delay_based_limit_ { DataRate::Zero() };
		Timestamp time_last_decrease_ { Timestamp::MinusInfinity() };
		Timestamp first_report_time_ { Timestamp::MinusInfinity() };
		bool in_timeout_experiment_;
		float low_loss_threshold_ { kDefaultLowLossThreshold };
		float high_loss_threshold_ { kDefaultHighLossThreshold };
		DataRate bitrate_threshold_ { DataRate::Zero() };
		LossBasedBandwidthEstimation loss_based_bandwidth_estimation_;
	};
} // namespace webrtc
