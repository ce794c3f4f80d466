// Logs a parsed ECN feedback item: each of its seven fields, read through the header's getters,
// goes on its own line between opening and closing tags, with the 32-bit fields printed by %u and
// the 16-bit ones by %hu.
#define QV_CLASS "RTC::RTCP::FeedbackRtpEcnItem"

#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackRtpEcnItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackRtpEcnItem>");
		LogDump(indentation, "  sequence number: %u", GetSequenceNumber());
		LogDump(indentation, "  ect0 counter: %u", GetEct0Counter());
		LogDump(indentation, "  ect1 counter: %u", GetEct1Counter());
		LogDump(indentation, "  ecn ce counter: %hu", GetEcnCeCounter());
		LogDump(indentation, "  not ect counter: %hu", GetNotEctCounter());
		LogDump(indentation, "  lost packets: %hu", GetLostPackets());
		LogDump(indentation, "  duplicated packets: %hu", GetDuplicatedPackets());
		LogDump(indentation, "</FeedbackRtpEcnItem>");
	}
} // namespace RTC::RTCP
