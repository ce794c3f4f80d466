// Parses and builds RPSI items. The bit string sits in a fixed 6-byte field, and the first byte
// counts its unused bytes as padding bits. The receiving constructor validates that count and
// Parse deletes an item it flags; the building constructor derives the count from the bit string's
// length.
#define QV_CLASS "RTC::RTCP::FeedbackPsRpsi"

#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"

#include <cstring>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	FeedbackPsRpsiItem* FeedbackPsRpsiItem::Parse(const uint8_t* data, size_t len)
	{
		if (len < Size)
		{
			return nullptr;
		}

		auto* item = new FeedbackPsRpsiItem(data);

		if (!item->isCorrect)
		{
			delete item;

			return nullptr;
		}

		return item;
	}

	FeedbackPsRpsiItem::FeedbackPsRpsiItem(const uint8_t* data) : FeedbackFixedItem(data)
	{
		const uint8_t paddingBits = GetPaddingBits();

		// A count of 12 would cut a byte in two; only 0, 8, and so on up to 48 pass both checks.
		if (paddingBits % 8u != 0u)
		{
			LogWarnTag(rtcp, "invalid Rpsi packet with fractional padding bytes value");

			this->isCorrect = false;
		}
		// 48 bits of padding leave an empty bit string.
		else if (paddingBits > 55u)
		{
			LogWarnTag(rtcp, "invalid Rpsi packet with too many padding bytes");

			this->isCorrect = false;
		}
	}

	FeedbackPsRpsiItem::FeedbackPsRpsiItem(
		uint8_t payloadType, const uint8_t* bitString, size_t length)
	{
		Assert(payloadType <= 0x7f, "rpsi payload type exceeds the maximum value");
		Assert(
			length <= FeedbackPsRpsiItem::MaxBitStringSize,
			"rpsi bit string length exceeds the maximum value");

		// A 4-byte bit string leaves 2 bytes, or 16 bits, of padding, and GetLength then gives 6 -
		// 2 = 4.
		this->header[0] = static_cast<uint8_t>((MaxBitStringSize - length) * 8u);
		this->header[1] = payloadType;
		if (length > 0u)
		{
			std::memcpy(this->header + 2u, bitString, length);
		}
	}

	void FeedbackPsRpsiItem::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsRpsiItem>");
		LogDump(indentation, "  padding bits %hhu", GetPaddingBits());
		LogDump(indentation, "  payload type: %hhu", GetPayloadType());
		LogDump(indentation, "  length: %zu", GetLength());
		LogDump(indentation, "</FeedbackPsRpsiItem>");
	}
} // namespace RTC::RTCP
