#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// RTCP SR request (RFC 6051 section 3.2): the feedback header alone, asking
	// the media source for a sender report.
	class FeedbackRtpSrReqPacket : public FeedbackPacket<FeedbackRtp>
	{
	public:
		// Null (with a warning) when shorter than the feedback header.
		static FeedbackRtpSrReqPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackRtpSrReqPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
				: FeedbackPacket(MessageType::SR_REQ, senderSsrc, mediaSsrc)
		{
		}

	public:
		// Packet.
		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackRtpSrReqPacket(CommonHeader* commonHeader) : FeedbackPacket(commonHeader) {}
	};
} // namespace RTC::RTCP
