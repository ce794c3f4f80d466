// Writes an LEI item's SSRC to the dump log, between the item's opening and closing lines.
#define QV_CLASS "RTC::RTCP::FeedbackPsLeiItem"

#include "rtc/rtcp/FeedbackPsLeiItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackPsLeiItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsLeiItem>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "</FeedbackPsLeiItem>");
	}
} // namespace RTC::RTCP
