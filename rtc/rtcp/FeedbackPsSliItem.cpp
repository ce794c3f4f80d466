// Writes an SLI item's fields to the dump log. The word 0x00080041, for example, gives first 1,
// number 1 and picture id 1.
#define QV_CLASS "RTC::RTCP::FeedbackPsSliItem"

#include "rtc/rtcp/FeedbackPsSliItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackPsSliItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsSliItem>");
		LogDump(indentation, "  first: %hu", GetFirst());
		LogDump(indentation, "  number: %hu", GetNumber());
		LogDump(indentation, "  picture id: %hhu", GetPictureId());
		LogDump(indentation, "</FeedbackPsSliItem>");
	}
} // namespace RTC::RTCP
