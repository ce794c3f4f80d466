#pragma once

#include "rtc/congestion/webrtc/RtpPacketSendInfo.hpp"

namespace RTC::RTCP
{
	class FeedbackRtpTransportPacket;
} // namespace RTC::RTCP

namespace webrtc
{
	// Packets registered before they are sent, and the feedback about them.
	class TransportFeedbackObserver
	{
	public:
		virtual ~TransportFeedbackObserver() = default;

	public:
		virtual void OnAddPacket(const RtpPacketSendInfo& packet_info) = 0;
		virtual void OnTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) = 0;
	};
} // namespace webrtc
