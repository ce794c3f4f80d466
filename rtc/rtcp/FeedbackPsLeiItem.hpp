#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Payload-specific loss early indication (RFC 6642 section 5.2): the SSRC of
	// a source whose loss the sender should expect to be reported.
	class FeedbackPsLeiItem final : public FeedbackFixedItem<4u>
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::PSLEI };

	public:
		static FeedbackPsLeiItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackPsLeiItem(data) : nullptr;
		}

	public:
		explicit FeedbackPsLeiItem(uint32_t ssrc) { Write32(0u, ssrc); }

	public:
		uint32_t GetSsrc() const { return Read32(0u); }

		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackPsLeiItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};
} // namespace RTC::RTCP
