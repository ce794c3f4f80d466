// Parses, logs and sets the loss of a single report block; a parsed block reads its fields from
// the received bytes.
#define QV_CLASS "RTC::RTCP::ReceiverReport"

#include "rtc/rtcp/ReceiverReport.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	ReceiverReport* ReceiverReport::Parse(const uint8_t* data, size_t len)
	{
		if (len < Size)
		{
			LogWarnTag(rtcp, "not enough space for receiver report, packet discarded");

			return nullptr;
		}

		return new ReceiverReport(data);
	}

	void ReceiverReport::SetTotalLost(int32_t totalLost)
	{
		// For example, 9,000,000 becomes 8,388,607 and -9,000,000 becomes -8,388,608, which fills
		// the three bytes after fraction lost as 0x800000.
		const int32_t clamped = std::clamp(totalLost, MinTotalLost, MaxTotalLost);

		Utils::BigEndian::Write24(this->header, 5, static_cast<uint32_t>(clamped));
	}

	void ReceiverReport::Dump(int indentation) const
	{
		LogDump(indentation, "<ReceiverReport>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  fraction lost: %hhu", GetFractionLost());
		LogDump(indentation, "  total lost: %i", GetTotalLost());
		LogDump(indentation, "  last seq: %u", GetLastSeq());
		LogDump(indentation, "  jitter: %u", GetJitter());
		LogDump(indentation, "  lsr: %u", GetLastSenderReport());
		LogDump(indentation, "  dlsr: %u", GetDelaySinceLastSenderReport());
		LogDump(indentation, "</ReceiverReport>");
	}
} // namespace RTC::RTCP
