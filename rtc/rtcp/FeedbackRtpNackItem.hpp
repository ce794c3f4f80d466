#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Generic NACK (RFC 4585 section 6.2.1): the packet id (PID) of a lost RTP
	// packet and a bitmask of following lost packets (BLP), whose bit i (least
	// significant first) stands for PID + i + 1.
	class FeedbackRtpNackItem : public FeedbackFixedItem<4u>
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::NACK };

	public:
		static FeedbackRtpNackItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackRtpNackItem(data) : nullptr;
		}

	public:
		FeedbackRtpNackItem(uint16_t packetId, uint16_t lostPacketBitmask)
		{
			Write16(0u, packetId);
			Write16(2u, lostPacketBitmask);
		}

	public:
		uint16_t GetPacketId() const { return Read16(0u); }
		uint16_t GetLostPacketBitmask() const { return Read16(2u); }

		void Dump(int indentation = 0) const override;

	protected:
		explicit FeedbackRtpNackItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};
} // namespace RTC::RTCP
