#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Temporal-spatial trade-off request (RFC 5104 section 4.3.2).
	class Tstr
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::TSTR };
	};

	// Temporal-spatial trade-off notification (RFC 5104 section 4.3.3).
	class Tstn
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { FeedbackPs::MessageType::TSTN };
	};

	// One TSTR or TSTN item: SSRC, sequence number, 19 reserved zero bits and a
	// 5-bit index from 0 (highest frame rate) to 31 (highest quality). T is Tstr
	// or Tstn.
	template <typename T>
	class FeedbackPsTstItem final : public FeedbackFixedItem<8u>
	{
	public:
		static constexpr FeedbackPs::MessageType messageType { T::messageType };

	public:
		static FeedbackPsTstItem* Parse(const uint8_t* data, size_t len)
		{
			return len >= Size ? new FeedbackPsTstItem(data) : nullptr;
		}

	public:
		// The index keeps its low 5 bits.
		FeedbackPsTstItem(uint32_t ssrc, uint8_t sequenceNumber, uint8_t index)
		{
			Write32(0u, ssrc);
			this->header[4] = sequenceNumber;
			this->header[7] = index & 0x1Fu;
		}

	public:
		uint32_t GetSsrc() const { return Read32(0u); }
		uint8_t GetSequenceNumber() const { return this->header[4]; }
		uint8_t GetIndex() const { return this->header[7] & 0x1Fu; }

		void Dump(int indentation = 0) const override;

	private:
		explicit FeedbackPsTstItem(const uint8_t* data) : FeedbackFixedItem(data) {}
	};

	extern template class FeedbackPsTstItem<Tstr>;
	extern template class FeedbackPsTstItem<Tstn>;
} // namespace RTC::RTCP
