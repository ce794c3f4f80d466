#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Video back channel message (RFC 5104 section 4.3.4): SSRC, sequence
	// number, payload type, a 16-bit length and that many bytes of a codec
	// message, padded with zeros to a 32-bit boundary.
	class FeedbackPsVbcmItem final : public FeedbackItem
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::VBCM };
		// The fields before the value.
		static constexpr size_t HeaderSize { 8u };
		static constexpr size_t MinSize { HeaderSize };

	public:
		// Null (with a warning) when the value and its padding run past `len`.
		static FeedbackPsVbcmItem* Parse(const uint8_t* data, size_t len);

	public:
		// Copies `length` bytes of `value`; the payload type keeps its low 7 bits.
		FeedbackPsVbcmItem(
			uint32_t ssrc, uint8_t sequenceNumber, uint8_t payloadType, uint16_t length,
			const uint8_t* value);

	public:
		uint32_t GetSsrc() const { return Read32(0u); }
		uint8_t GetSequenceNumber() const { return this->header[4]; }
		uint8_t GetPayloadType() const { return this->header[5] & 0x7Fu; }
		uint16_t GetLength() const { return Read16(6u); }
		const uint8_t* GetValue() const { return this->header + HeaderSize; }

		// FeedbackItem.
		void Dump(int indentation = 0) const override;
		using FeedbackItem::Serialize;
		size_t Serialize(uint8_t* buffer) const override;
		size_t GetSize() const override;

	private:
		explicit FeedbackPsVbcmItem(const uint8_t* data) : FeedbackItem(data) {}
	};
} // namespace RTC::RTCP
