/*
 * Declares a wrapper that owns a BitrateEstimator and forwards its rate queries. SetAlr and
 * SetAlrEndedTime only store state. IncomingPacketFeedbackVector reads that state while passing
 * each packet on, so the setters must come before the feedback they should affect.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/BitrateEstimator.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// The throughput the remote side acknowledges in transport-wide feedback.
	class AcknowledgedBitrateEstimator
	{
	public:
		explicit AcknowledgedBitrateEstimator(const WebRtcKeyValueConfig* key_value_config);
		AcknowledgedBitrateEstimator(
			const WebRtcKeyValueConfig* key_value_config,
			std::unique_ptr<BitrateEstimator> bitrate_estimator);

	public:
		// Received packets, in receive-time order.
		void IncomingPacketFeedbackVector(const std::vector<PacketResult>& packet_feedback_vector);
		std::optional<DataRate> bitrate() const { return this->bitrate_estimator_->bitrate(); }
		std::optional<DataRate> PeekRate() const { return this->bitrate_estimator_->PeekRate(); }
		void SetAlr(bool in_alr) { this->in_alr_ = in_alr; }
		// A stored end time stays pending until a packet sent after it is processed; calling again
		// before that replaces it.
		void SetAlrEndedTime(Timestamp alr_ended_time) { this->alr_ended_time_ = alr_ended_time; }

	private:
		// Empty when no ALR end is pending.
		std::optional<Timestamp> alr_ended_time_;
		bool in_alr_ { false };
		std::unique_ptr<BitrateEstimator> bitrate_estimator_;
	};
} // namespace webrtc
