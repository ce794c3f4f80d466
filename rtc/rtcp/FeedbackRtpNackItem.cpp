// Logs a generic NACK item: its packet id, and its lost-packet bitmask spelled out as sixteen '0'
// or '1' characters.
#define QV_CLASS "RTC::RTCP::FeedbackRtpNackItem"

#include "rtc/rtcp/FeedbackRtpNackItem.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	void FeedbackRtpNackItem::Dump(int indentation) const
	{
		const uint16_t bitmask = GetLostPacketBitmask();
		// Sixteen digits plus the terminator written at index 16.
		char bits[17];

		// Most significant bit first, as on the wire.
		for (size_t i = 0u; i < 16u; ++i)
		{
			// For bitmask 0x8001, i = 0 takes bit 15 and i = 15 takes bit 0, giving
			// 1000000000000001.
			bits[i] = (bitmask >> (15u - i)) & 1u ? '1' : '0';
		}

		bits[16] = '\0';

		LogDump(indentation, "<FeedbackRtpNackItem>");
		LogDump(indentation, "  pid: %hu", GetPacketId());
		LogDump(indentation, "  bpl: %s", bits);
		LogDump(indentation, "</FeedbackRtpNackItem>");
	}
} // namespace RTC::RTCP
