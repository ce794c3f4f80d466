/*
 * Declares the delay-based estimator that the controller drives. IncomingPacketFeedbackVector
 * takes one feedback report together with the acknowledged and probe rates, and returns a Result.
 * Private helpers split that work into per-packet handling (IncomingPacketFeedback) and the
 * estimate step (MaybeUpdateEstimate, UpdateEstimate). The setters, OnRttUpdate and
 * GetExpectedBwePeriod forward straight to rate_control_, and DetectorState reads the detector.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "rtc/congestion/webrtc/BandwidthUsage.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DelayIncreaseDetectorInterface.hpp"
#include "rtc/congestion/webrtc/InterArrival.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimator.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// The send-side delay-based estimate: transport-wide feedback grouped by
	// send time, a trendline detector on the group deltas and an AIMD rate
	// control driven by its verdict and the acknowledged throughput.
	class DelayBasedBwe
	{
	public:
		// Only the two-argument constructor sets updated, so a default Result reports no new
		// target, a zero rate and every flag false.
		struct Result
		{
			Result() = default;
			Result(bool is_probe, DataRate bitrate)
					: updated(true), probe(is_probe), target_bitrate(bitrate)
			{
			}

			bool updated { false };
			// When probe is true, the controller also pushes target_bitrate into the loss-based
			// estimator as the send rate.
			bool probe { false };
			DataRate target_bitrate { DataRate::Zero() };
			// The controller requests a probe when this is set, and looks at backoff_in_alr only
			// when it is not.
			bool recovered_from_overuse { false };
			bool backoff_in_alr { false };
		};

	public:
		// Feedback more than this after the previous one starts grouping and
		// detection from scratch.
		static constexpr TimeDelta kStreamTimeOut { TimeDelta::Seconds(2) };

	public:
		DelayBasedBwe(
			const WebRtcKeyValueConfig* key_value_config, NetworkStatePredictor* network_state_predictor);

	public:
		Result IncomingPacketFeedbackVector(
			const TransportPacketsFeedback& msg, std::optional<DataRate> acked_bitrate,
			std::optional<DataRate> probe_bitrate, std::optional<NetworkStateEstimate> network_estimate,
			bool in_alr);
		// The controller calls this with raw RTT samples. In feedback-only mode it instead passes
		// the mean of recent per-report maximum RTTs.
		void OnRttUpdate(TimeDelta avg_rtt) { this->rate_control_.SetRtt(avg_rtt); }
		bool LatestEstimate(std::vector<uint32_t>* ssrcs, DataRate* bitrate) const;
		void SetStartBitrate(DataRate start_bitrate)
		{
			this->rate_control_.SetStartBitrate(start_bitrate);
		}
		void SetMinBitrate(DataRate min_bitrate) { this->rate_control_.SetMinBitrate(min_bitrate); }
		TimeDelta GetExpectedBwePeriod() const
		{
			return this->rate_control_.GetExpectedBandwidthPeriod();
		}
		void SetAlrLimitedBackoffExperiment(bool enabled)
		{
			this->alr_limited_backoff_enabled_ = enabled;
		}
		DataRate TriggerOveruse(Timestamp at_time, std::optional<DataRate> link_capacity);
		BandwidthUsage DetectorState() const { return this->delay_detector_->State(); }

	private:
		void IncomingPacketFeedback(const PacketResult& packet_feedback, Timestamp at_time);
		Result MaybeUpdateEstimate(
			std::optional<DataRate> acked_bitrate, std::optional<DataRate> probe_bitrate,
			bool recovered_from_overuse, bool in_alr, Timestamp at_time);
		// The new estimate, if the rate control has a valid one.
		bool
		UpdateEstimate(Timestamp at_time, std::optional<DataRate> acked_bitrate, DataRate* target_rate);

	private:
		// Not owned: the controller keeps the predictor and passes the same pointer to every
		// DelayBasedBwe it creates, including the one built after a route change.
		NetworkStatePredictor* network_state_predictor_;
		std::unique_ptr<InterArrival> inter_arrival_;
		std::unique_ptr<DelayIncreaseDetectorInterface> delay_detector_;
		Timestamp last_seen_packet_ { Timestamp::MinusInfinity() };
		AimdRateControl rate_control_;
		DataRate prev_bitrate_ { DataRate::Zero() };
		BandwidthUsage prev_state_ { BandwidthUsage::kBwNormal };
		bool alr_limited_backoff_enabled_;
	};
} // namespace webrtc
