// Parses, builds and serializes VBCM items, whose size varies with the 16-bit length field: an
// 8-byte header plus that many value bytes, rounded up to a multiple of 4. Parse and GetSize use
// the same rounding, and Serialize writes the zero padding.
#define QV_CLASS "RTC::RTCP::FeedbackPsVbcmItem"

#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"

#include <cstring>

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTCP
{
	FeedbackPsVbcmItem* FeedbackPsVbcmItem::Parse(const uint8_t* data, size_t len)
	{
		// The length field at bytes 6 and 7 must be present before it is read.
		if (len < HeaderSize)
		{
			return nullptr;
		}

		// The length field is the sender's word: the value must lie within the
		// packet.
		const size_t size = Utils::RoundUpTo4(HeaderSize + Utils::BigEndian::Read16(data, 6u));

		// A length of 5 gives 8 + 5 = 13, rounded up to 16 bytes, so len must be at least 16.
		if (size > len)
		{
			LogWarnTag(
				rtcp, "VBCM value exceeds the packet, discarded [size:%zu, available:%zu]", size, len);

			return nullptr;
		}

		return new FeedbackPsVbcmItem(data);
	}

	FeedbackPsVbcmItem::FeedbackPsVbcmItem(
		uint32_t ssrc, uint8_t sequenceNumber, uint8_t payloadType, uint16_t length,
		const uint8_t* value)
			: FeedbackItem(HeaderSize + length)
	{
		Write32(0u, ssrc);
		this->header[4] = sequenceNumber;
		this->header[5] = payloadType & 0x7Fu;
		Write16(6u, length);

		if (length > 0u)
		{
			std::memcpy(this->header + HeaderSize, value, length);
		}
	}

	void FeedbackPsVbcmItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsVbcmItem>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  sequence number: %hhu", GetSequenceNumber());
		LogDump(indentation, "  payload type: %hhu", GetPayloadType());
		LogDump(indentation, "  length: %hu", GetLength());
		LogDump(indentation, "</FeedbackPsVbcmItem>");
	}

	size_t FeedbackPsVbcmItem::Serialize(uint8_t* buffer) const
	{
		const size_t length = HeaderSize + GetLength();
		const size_t size = GetSize();

		std::memmove(buffer, this->header, length);
		// For that length, 13 bytes are copied and 3 zero bytes pad the item to 16.
		std::memset(buffer + length, 0, size - length);

		return size;
	}

	size_t FeedbackPsVbcmItem::GetSize() const
	{
		return Utils::RoundUpTo4(HeaderSize + GetLength());
	}
} // namespace RTC::RTCP
