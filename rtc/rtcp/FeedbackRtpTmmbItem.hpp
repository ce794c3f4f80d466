#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Temporary maximum media stream bit rate request (RFC 5104 section 4.2.1).
	class FeedbackRtpTmmbr
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::TMMBR };
	};

	// Temporary maximum media stream bit rate notification (RFC 5104
	// section 4.2.2).
	class FeedbackRtpTmmbn
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::TMMBN };
	};

	// One TMMBR or TMMBN item: SSRC, the bitrate as a 6-bit exponent and a
	// 17-bit mantissa, and the measured per-packet overhead in bytes (9 bits).
	// Held decoded. T is FeedbackRtpTmmbr or FeedbackRtpTmmbn.
	template <typename T>
	class FeedbackRtpTmmbItem final : public FeedbackItem
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { T::messageType };
		static constexpr size_t Size { 8u };
		static constexpr size_t MinSize { Size };
		static constexpr uint64_t MaxMantissa { 0x1FFFFu };

	public:
		// An item that is not correct (its bitrate overflows 64 bits, with a
		// warning) is still returned; null when fewer than 8 bytes are present.
		static FeedbackRtpTmmbItem* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackRtpTmmbItem() = default;

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		void SetSsrc(uint32_t value) { this->ssrc = value; }
		// Bits per second.
		uint64_t GetBitrate() const { return this->bitrate; }
		void SetBitrate(uint64_t value) { this->bitrate = value; }
		// Bytes; 9 bits are sent.
		uint16_t GetOverhead() const { return this->overhead; }
		void SetOverhead(uint16_t value) { this->overhead = value; }

		// FeedbackItem.
		void Dump(int indentation = 0) const override;
		using FeedbackItem::Serialize;
		// Encodes the fields.
		size_t Serialize(uint8_t* buffer) const override;
		size_t GetSize() const override { return Size; }

	private:
		explicit FeedbackRtpTmmbItem(const uint8_t* data);

	private:
		uint32_t ssrc { 0u };
		uint64_t bitrate { 0u };
		uint16_t overhead { 0u };
	};

	extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
	extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
} // namespace RTC::RTCP
