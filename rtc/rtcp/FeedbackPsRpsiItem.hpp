#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Reference picture selection indication (RFC 4585 section 6.3.3) in one
	// 8-byte item: the number of padding bits, the payload type and a bit string
	// of up to 6 bytes, padded with zero bits.
	class FeedbackPsRpsiItem final : public FeedbackFixedItem<8u>
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::RPSI };
		static constexpr size_t MaxBitStringSize { 6u };

	public:
		// Null (with a warning) when the padding is not whole bytes or longer than
		// the bit string.
		static FeedbackPsRpsiItem* Parse(const uint8_t* data, size_t len);

	public:
		// Copies `length` bytes of `bitString`; the rest of the 6 bytes is padding.
		FeedbackPsRpsiItem(uint8_t payloadType, const uint8_t* bitString, size_t length);

	public:
		uint8_t GetPaddingBits() const { return this->header[0]; }
		uint8_t GetPayloadType() const { return this->header[1] & 0x7Fu; }
		const uint8_t* GetBitString() const { return this->header + 2u; }
		// Bytes of the bit string without its padding.
		size_t GetLength() const { return MaxBitStringSize - GetPaddingBits() / 8u; }

		void Dump(int indentation = 0) const override;

	private:
		// Checks the padding of the received bytes: an item whose padding is not
		// whole bytes of the bit string is not correct, and Parse does not return it.
		explicit FeedbackPsRpsiItem(const uint8_t* data);
	};
} // namespace RTC::RTCP
