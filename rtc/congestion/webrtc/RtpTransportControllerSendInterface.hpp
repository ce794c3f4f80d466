/*
 * Declares the abstract interface a send-side client uses to reach its transport controller. It
 * offers accessors for the router, the pacer and the observers to feed, setters for bitrate limits
 * and pacing, and entry points for sent packets, availability and overhead.
 */
#pragma once

#include <cstddef>

#include "rtc/congestion/webrtc/RtcSentPacket.hpp"

namespace webrtc
{
	// Forward declarations are enough because the interface only passes pointers to these types.
	class PacketRouter;
	class NetworkStateEstimateObserver;
	class TransportFeedbackObserver;
	class PacedSender;
	class TargetTransferRateObserver;
	class RtcpBandwidthObserver;

	// What the send-side client asks of its transport controller.
	class RtpTransportControllerSendInterface
	{
	public:
		// The virtual destructor lets deletion through this interface reach the implementation.
		virtual ~RtpTransportControllerSendInterface() = default;

	public:
		virtual PacketRouter* packet_router() = 0;
		virtual NetworkStateEstimateObserver* network_state_estimate_observer() = 0;
		virtual TransportFeedbackObserver* transport_feedback_observer() = 0;
		virtual PacedSender* packet_sender() = 0;
		virtual void SetAllocatedSendBitrateLimits(
			int min_send_bitrate_bps, int max_padding_bitrate_bps, int max_total_bitrate_bps) = 0;
		virtual void SetPacingFactor(float pacing_factor) = 0;
		virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;
		virtual void OnNetworkAvailability(bool network_available) = 0;
		virtual RtcpBandwidthObserver* GetBandwidthObserver() = 0;
		virtual void EnablePeriodicAlrProbing(bool enable) = 0;
		virtual void OnSentPacket(const rtc::SentPacket& sent_packet, size_t size) = 0;
		virtual void OnTransportOverheadChanged(size_t transport_overhead_per_packet) = 0;
	};
} // namespace webrtc
