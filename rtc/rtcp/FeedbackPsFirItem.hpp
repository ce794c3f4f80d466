#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Full intra request (RFC 5104 section 4.3.1): the SSRC that must send a key
	// frame, the command sequence number (so that a repeated request is
	// recognised) and 3 reserved zero bytes.
	class FeedbackPsFirItem final : public FeedbackFixedItem<8u>
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::FIR };

	public:
		static FeedbackPsFirItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackPsFirItem(data) : nullptr;
		}

	public:
		FeedbackPsFirItem(uint32_t ssrc, uint8_t sequenceNumber)
		{
			Write32(0u, ssrc);
			this->header[4] = sequenceNumber;
		}

	public:
		uint32_t GetSsrc() const { return Read32(0u); }
		uint8_t GetSequenceNumber() const { return this->header[4]; }

		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackPsFirItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};
} // namespace RTC::RTCP
