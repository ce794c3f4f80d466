#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtcp/FixedBlock.hpp"

namespace RTC::RTCP
{
	// Transport-layer loss early indication (RFC 6642 section 5.1): in the form
	// of a generic NACK, the packets whose loss the sender should expect to be
	// reported.
	class FeedbackRtpTlleiItem : public FixedBlock<4u>
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::TLLEI };
		static constexpr size_t MinSize { Size };

	public:
		static FeedbackRtpTlleiItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackRtpTlleiItem(data) : nullptr;
		}

	public:
		FeedbackRtpTlleiItem(uint16_t packetId, uint16_t lostPacketBitmask)
		{
			Write16(0u, packetId);
			Write16(2u, lostPacketBitmask);
		}

	public:
		uint16_t GetPacketId() const { return Read16(0u); }
		uint16_t GetLostPacketBitmask() const { return Read16(2u); }

		void Dump(int indentation = 0) const;

	private:
		explicit FeedbackRtpTlleiItem(const uint8_t* data) : FixedBlock(data) {}
	};
} // namespace RTC::RTCP
