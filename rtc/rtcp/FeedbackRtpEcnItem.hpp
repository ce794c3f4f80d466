/*
 * Gives read-only access to an ECN feedback item held as raw bytes: Parse checks only that Size
 * bytes are present, and each getter reads one field at a fixed offset through the base class's
 * readers.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Explicit congestion notification feedback (RFC 6679 section 5.1): the
	// ECN counters of the receiver. The worker only parses it.
	class FeedbackRtpEcnItem final : public FeedbackFixedItem<20u>
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::ECN };

	public:
		static FeedbackRtpEcnItem* Parse(const uint8_t* data, size_t len)
		{
			// Returns a new item owned by the caller, or null when too few bytes remain.
			return len >= Size ? new FeedbackRtpEcnItem(data) : nullptr;
		}

	public:
		// Offsets 0, 4 and 8 hold 32-bit fields and 12 to 18 hold 16-bit ones, so the seven fields
		// fill bytes 0 to 19 with no gap.
		uint32_t GetSequenceNumber() const { return Read32(0u); }
		uint32_t GetEct0Counter() const { return Read32(4u); }
		uint32_t GetEct1Counter() const { return Read32(8u); }
		uint16_t GetEcnCeCounter() const { return Read16(12u); }
		uint16_t GetNotEctCounter() const { return Read16(14u); }
		uint16_t GetLostPackets() const { return Read16(16u); }
		uint16_t GetDuplicatedPackets() const { return Read16(18u); }

		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackRtpEcnItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};
} // namespace RTC::RTCP
