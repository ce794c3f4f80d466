// Parses and prints the 24-byte sender information block of an SR packet; a parsed block reads the
// caller's bytes in place.
#define QV_CLASS "RTC::RTCP::SenderReport"

#include "rtc/rtcp/SenderReport.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	SenderReport* SenderReport::Parse(const uint8_t* data, size_t len)
	{
		// Shorter input is refused; longer input is accepted, since only the first 24 bytes are
		// ever read.
		if (len < Size)
		{
			LogWarnTag(rtcp, "not enough space for sender report, packet discarded");

			return nullptr;
		}

		return new SenderReport(data);
	}

	void SenderReport::Dump(int indentation) const
	{
		LogDump(indentation, "<SenderReport>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  ntp sec: %u", GetNtpSec());
		LogDump(indentation, "  ntp frac: %u", GetNtpFrac());
		LogDump(indentation, "  rtp ts: %u", GetRtpTs());
		LogDump(indentation, "  packet count: %u", GetPacketCount());
		LogDump(indentation, "  octet count: %u", GetOctetCount());
		LogDump(indentation, "</SenderReport>");
	}
} // namespace RTC::RTCP
