// Writes a TSTR or TSTN item's SSRC, sequence number and index to the dump log.
#define QV_CLASS "RTC::RTCP::FeedbackPsTstItem"

#include "rtc/rtcp/FeedbackPsTstItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	template <typename T>
	void FeedbackPsTstItem<T>::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsTstItem>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  sequence number: %u", unsigned { GetSequenceNumber() });
		LogDump(indentation, "  index: %u", unsigned { GetIndex() });
		LogDump(indentation, "</FeedbackPsTstItem>");
	}

	// The header declares these instances extern, so only these two kinds are built here.
	template class FeedbackPsTstItem<Tstr>;
	template class FeedbackPsTstItem<Tstn>;
} // namespace RTC::RTCP
