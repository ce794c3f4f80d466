// Logs a TLLEI item, which shares the NACK item's layout; unlike the NACK dump, the bitmask is
// printed as a decimal number.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTlleiItem"

#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackRtpTlleiItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackRtpTlleiItem>");
		LogDump(indentation, "  pid: %hu", GetPacketId());
		LogDump(indentation, "  bpl: %hu", GetLostPacketBitmask());
		LogDump(indentation, "</FeedbackRtpTlleiItem>");
	}
} // namespace RTC::RTCP
