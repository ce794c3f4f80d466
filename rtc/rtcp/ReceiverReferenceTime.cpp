// Parses, dumps and writes the receiver reference time XR block; a parsed block reads its NTP
// fields in place from the received bytes, past the block header.
#define QV_CLASS "RTC::RTCP::XrReceiverReferenceTime"

#include "rtc/rtcp/ReceiverReferenceTime.hpp"

#include <cstring>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	ReceiverReferenceTime* ReceiverReferenceTime::Parse(const uint8_t* data, size_t len)
	{
		if (len < Size)
		{
			LogWarnTag(rtcp, "not enough space for a extended RRT block, block discarded");

			return nullptr;
		}

		return new ReceiverReferenceTime(data);
	}

	void ReceiverReferenceTime::Dump(int indentation) const
	{
		LogDump(indentation, "<ReceiverReferenceTime>");
		LogDump(indentation, "  block type: %hhu", static_cast<uint8_t>(GetType()));
		LogDump(indentation, "  reserved: 0");
		LogDump(indentation, "  length: 2");
		LogDump(indentation, "  ntp sec: %u", GetNtpSec());
		LogDump(indentation, "  ntp frac: %u", GetNtpFrac());
		LogDump(indentation, "</ReceiverReferenceTime>");
	}

	size_t ReceiverReferenceTime::Serialize(uint8_t* buffer) const
	{
		const size_t offset = SerializeHeader(buffer);

		// The body holds the 8 NTP bytes, either from the received data or from the block's own
		// zeroed array for a built block.
		std::memcpy(buffer + offset, this->body, Size - HeaderSize);

		return Size;
	}
} // namespace RTC::RTCP
