// Parses and logs an SR request, which carries only the common feedback header: Parse rejects
// input shorter than HeaderSize and otherwise wraps the header, and Dump delegates to the base
// packet's dump.
#define QV_CLASS "RTC::RTCP::FeedbackRtpSrReq"

#include "rtc/rtcp/FeedbackRtpSrReqPacket.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	FeedbackRtpSrReqPacket* FeedbackRtpSrReqPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		return new FeedbackRtpSrReqPacket(HeaderAt(data));
	}

	void FeedbackRtpSrReqPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackRtpSrReqPacket>");
		FeedbackPacket::Dump(indentation);
		LogDump(indentation, "</FeedbackRtpSrReqPacket>");
	}
} // namespace RTC::RTCP
