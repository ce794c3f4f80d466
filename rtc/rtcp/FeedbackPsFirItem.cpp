// Writes a FIR item's SSRC and command sequence number to the dump log, between the item's opening
// and closing lines.
#define QV_CLASS "RTC::RTCP::FeedbackPsFirItem"

#include "rtc/rtcp/FeedbackPsFirItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackPsFirItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsFirItem>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  sequence number: %hhu", GetSequenceNumber());
		LogDump(indentation, "</FeedbackPsFirItem>");
	}
} // namespace RTC::RTCP
