#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Slice loss indication (RFC 4585 section 6.3.2): the first lost macroblock
	// (13 bits), the number of lost macroblocks (13 bits) and the picture id
	// (6 bits). The worker only parses it.
	class FeedbackPsSliItem final : public FeedbackFixedItem<4u>
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::SLI };

	public:
		static FeedbackPsSliItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackPsSliItem(data) : nullptr;
		}

	public:
		uint16_t GetFirst() const { return static_cast<uint16_t>(Read32(0u) >> 19); }
		uint16_t GetNumber() const { return static_cast<uint16_t>((Read32(0u) >> 6) & 0x1FFFu); }
		uint8_t GetPictureId() const { return static_cast<uint8_t>(Read32(0u) & 0x3Fu); }

		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackPsSliItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};
} // namespace RTC::RTCP
