#pragma once

#include <vector>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/LossBasedControlConfig.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// A bitrate derived from the loss seen in transport-wide feedback and from
	// the acknowledged rate: it rises while loss stays below a threshold that
	// depends on the rate itself, and falls towards the recent acknowledged
	// maximum when loss exceeds another. Used only when its trial is on.
	class LossBasedBandwidthEstimation
	{
	public:
		LossBasedBandwidthEstimation();

	public:
		void Update(Timestamp at_time, DataRate min_bitrate, TimeDelta last_round_trip_time);
		void UpdateAcknowledgedBitrate(DataRate acknowledged_bitrate, Timestamp at_time);
		void SetInitialBitrate(DataRate bitrate) { Reset(bitrate); }
		bool Enabled() const { return this->config_.enabled; }
		void UpdateLossStatistics(const std::vector<PacketResult>& packet_results, Timestamp at_time);
		DataRate GetEstimate() const { return this->loss_based_bitrate_; }
		void Reset(DataRate bitrate);
		void MaybeReset(DataRate bitrate);
		double loss_increase_threshold() const;
		double loss_decrease_threshold() const;
		DataRate decreased_bitrate() const;
		// The factor applied on increase at this round-trip time.
		double GetIncreaseFactor(TimeDelta rtt) const;

	private:
		LossBasedControlConfig config_;
		double average_loss_ { 0.0 };
		double average_loss_max_ { 0.0 };
		DataRate loss_based_bitrate_ { DataRate::Zero() };
		DataRate acknowledged_bitrate_max_ { DataRate::Zero() };
		Timestamp acknowledged_bitrate_last_update_ { Timestamp::MinusInfinity() };
		Timestamp time_last_decrease_ { Timestamp::MinusInfinity() };
		bool has_decreased_since_last_loss_report_ { false };
		Timestamp last_loss_packet_report_ { Timestamp::MinusInfinity() };
		double last_loss_ratio_ { 0.0 };
	};
} // namespace webrtc
