// Parses picture loss indications, which are only the feedback header, and dumps them inside the
// packet's own tags.
#define QV_CLASS "RTC::RTCP::FeedbackPsPli"

#include "rtc/rtcp/FeedbackPsPliPacket.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	FeedbackPsPliPacket* FeedbackPsPliPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		// A PLI carries no FCI, so only the 12 header bytes are checked.
		return new FeedbackPsPliPacket(HeaderAt(data));
	}

	void FeedbackPsPliPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsPliPacket>");
		FeedbackPacket::Dump(indentation);
		LogDump(indentation, "</FeedbackPsPliPacket>");
	}
} // namespace RTC::RTCP
