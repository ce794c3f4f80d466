/*
 * Feeds each acknowledged packet from transport feedback to a BitrateEstimator, which holds the
 * rate. This class adds only the current ALR flag and a one-time fast-change signal after ALR
 * ends.
 */
#include "rtc/congestion/webrtc/AcknowledgedBitrateEstimator.hpp"

#include <utility>

namespace webrtc
{
	AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
		const WebRtcKeyValueConfig* key_value_config)
			: AcknowledgedBitrateEstimator(
					key_value_config, std::make_unique<BitrateEstimator>(key_value_config))
	{
	}

	// The configuration is not used here; it reaches only the BitrateEstimator built by the other
	// constructor.
	AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
		const WebRtcKeyValueConfig* /*key_value_config*/,
		std::unique_ptr<BitrateEstimator> bitrate_estimator)
			: bitrate_estimator_(std::move(bitrate_estimator))
	{
	}

	void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
		const std::vector<PacketResult>& packet_feedback_vector)
	{
		for (const auto& packet : packet_feedback_vector)
		{
			// The first packet sent after ALR ended shows how fast the rate can now
			// rise.
			if (this->alr_ended_time_ && packet.sent_packet.send_time > *this->alr_ended_time_)
			{
				this->bitrate_estimator_->ExpectFastRateChange();
				// Cleared at once, so only the first packet sent after the ALR end time triggers
				// the fast change.
				this->alr_ended_time_.reset();
			}

			const DataSize acknowledged_estimate =
				packet.sent_packet.size + packet.sent_packet.prior_unacked_data;

			this->bitrate_estimator_->Update(packet.receive_time, acknowledged_estimate, this->in_alr_);
		}
	}
} // namespace webrtc
