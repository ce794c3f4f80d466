#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Picture loss indication (RFC 4585 section 6.3.1): the feedback header
	// alone, asking the media source for a key frame.
	class FeedbackPsPliPacket : public FeedbackPacket<FeedbackPs>
	{
	public:
		// Null (with a warning) when shorter than the feedback header.
		static FeedbackPsPliPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackPsPliPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
				: FeedbackPacket(MessageType::PLI, senderSsrc, mediaSsrc)
		{
		}

	public:
		// Packet.
		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackPsPliPacket(CommonHeader* commonHeader) : FeedbackPacket(commonHeader) {}
	};
} // namespace RTC::RTCP
