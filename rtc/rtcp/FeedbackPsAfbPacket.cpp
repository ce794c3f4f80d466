// Parses payload-specific application-layer feedback: a packet whose FCI starts with the REMB
// identifier goes to the REMB parser, and any other is kept as an opaque FCI of the size its
// length field announces. Dump wraps the feedback header lines in the packet's tags, and Serialize
// writes that header and then the FCI bytes.
#define QV_CLASS "RTC::RTCP::FeedbackPsAfb"

#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"

#include <cstring>

#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	FeedbackPsAfbPacket* FeedbackPsAfbPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		if (
			len >= HeaderSize + FeedbackPsRembPacket::Identifier.size() &&
			std::memcmp(
				data + HeaderSize, FeedbackPsRembPacket::Identifier.data(),
				FeedbackPsRembPacket::Identifier.size()) == 0)
		{
			// A packet that starts with the identifier but fails the REMB checks is dropped, not
			// kept as an opaque AFB packet.
			return FeedbackPsRembPacket::Parse(data, len);
		}

		auto* commonHeader = HeaderAt(data);
		// A length field of 3 gives (3 + 1) * 4 = 16 bytes, so the FCI is 4 bytes.
		const size_t packetLength = (size_t { commonHeader->GetLength() } + 1u) * 4u;

		// The FCI is what the length field announces, which must be present.
		if (packetLength < HeaderSize || packetLength > len)
		{
			LogWarnTag(rtcp, "packet announced length exceeds the available buffer length, discarded");

			return nullptr;
		}

		return new FeedbackPsAfbPacket(commonHeader, Application::UNKNOWN, packetLength - HeaderSize);
	}

	void FeedbackPsAfbPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsAfbPacket>");
		FeedbackPacket::Dump(indentation);
		LogDump(indentation, "</FeedbackPsAfbPacket>");
	}

	size_t FeedbackPsAfbPacket::Serialize(uint8_t* buffer)
	{
		const size_t offset = FeedbackPacket::Serialize(buffer);

		std::memmove(buffer + offset, this->data, this->size);

		return offset + this->size;
	}
} // namespace RTC::RTCP
