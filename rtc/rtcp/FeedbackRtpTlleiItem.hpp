#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackRtpNackItem.hpp"

namespace RTC::RTCP
{
	// Transport-layer loss early indication (RFC 6642 section 5.1): in the form
	// of a generic NACK, the packets whose loss the sender should expect to be
	// reported.
	class FeedbackRtpTlleiItem final : public FeedbackRtpNackItem
	{
	public:
		static constexpr FeedbackRtp::MessageType messageType { FeedbackRtp::MessageType::TLLEI };

	public:
		static FeedbackRtpTlleiItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackRtpTlleiItem(data) : nullptr;
		}

	public:
		FeedbackRtpTlleiItem(uint16_t packetId, uint16_t lostPacketBitmask)
				: FeedbackRtpNackItem(packetId, lostPacketBitmask)
		{
		}

	public:
		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackRtpTlleiItem(const uint8_t* data) : FeedbackRtpNackItem(data) {}
	};
} // namespace RTC::RTCP
