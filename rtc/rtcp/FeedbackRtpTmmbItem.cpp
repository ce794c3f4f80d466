// Decodes and encodes TMMBR and TMMBN items, which share one template: the constructor unpacks the
// 8 wire bytes into ssrc, bitrate and overhead when parsing, and Serialize packs them back,
// choosing the exponent. Both message kinds are instantiated at the end, which the header's extern
// declarations rely on.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTmmb"

#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	template <typename T>
	FeedbackRtpTmmbItem<T>* FeedbackRtpTmmbItem<T>::Parse(const uint8_t* data, size_t len)
	{
		return len >= Size ? new FeedbackRtpTmmbItem(data) : nullptr;
	}

	template <typename T>
	FeedbackRtpTmmbItem<T>::FeedbackRtpTmmbItem(const uint8_t* data)
			: FeedbackItem(data), ssrc(Utils::BigEndian::Read32(data, 0u)),
				overhead(static_cast<uint16_t>((data[6] & 0x01u) << 8 | data[7]))
	{
		// Byte 4 holds the exponent in its top 6 bits; the mantissa is the low 2 bits of byte 4,
		// all of byte 5 and the top 7 bits of byte 6, so exponent 3 with mantissa 1000 gives 8000.
		const uint8_t exponent = data[4] >> 2;
		const uint64_t mantissa =
			uint64_t { data[4] & 0x03u } << 15 | uint64_t { data[5] } << 7 | data[6] >> 1;

		this->bitrate = mantissa << exponent;

		// Shifting back differs only if mantissa << exponent lost bits past 64; the item is still
		// built but marked not correct.
		if (this->bitrate >> exponent != mantissa)
		{
			LogWarnTag(
				rtcp, "invalid TMMB bitrate value : %llu x 2^%hhu",
				static_cast<unsigned long long>(mantissa), exponent);

			this->isCorrect = false;
		}
	}

	template <typename T>
	void FeedbackRtpTmmbItem<T>::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackRtpTmmbItem>");
		LogDump(indentation, "  ssrc: %u", this->ssrc);
		LogDump(indentation, "  bitrate: %llu", static_cast<unsigned long long>(this->bitrate));
		LogDump(indentation, "  overhead: %hu", this->overhead);
		LogDump(indentation, "</FeedbackRtpTmmbItem>");
	}

	template <typename T>
	size_t FeedbackRtpTmmbItem<T>::Serialize(uint8_t* buffer) const
	{
		uint64_t mantissa = this->bitrate;
		uint8_t exponent { 0u };

		// The largest mantissa loses the fewest low bits of the bitrate.
		while (mantissa > MaxMantissa)
		{
			mantissa >>= 1u;
			++exponent;
		}

		Utils::BigEndian::Write32(buffer, 0u, this->ssrc);
		// For example, bitrate 300000 exceeds 131071, so the loop halves it twice to mantissa
		// 75000 with exponent 2, which encodes it exactly.
		buffer[4] = static_cast<uint8_t>(exponent << 2 | mantissa >> 15);
		buffer[5] = static_cast<uint8_t>(mantissa >> 7);
		buffer[6] = static_cast<uint8_t>(mantissa << 1 | ((this->overhead >> 8) & 0x01u));
		buffer[7] = static_cast<uint8_t>(this->overhead);

		return Size;
	}

	template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
	template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
} // namespace RTC::RTCP
