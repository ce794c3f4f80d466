#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/ExtendedReportBlock.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	// Receiver reference time block (RFC 3611 section 4.4): the NTP time at which
	// a receiver sent its report, so that senders can answer with a DLRR block.
	class ReceiverReferenceTime : public ExtendedReportBlock
	{
	public:
		static constexpr size_t Size { HeaderSize + 8u };

	public:
		// Null (with a warning) when fewer than 12 bytes are present.
		static ReceiverReferenceTime* Parse(const uint8_t* data, size_t len);

	public:
		ReceiverReferenceTime() : ExtendedReportBlock(Type::RRT), body(this->raw) {}

	public:
		uint32_t GetNtpSec() const { return Utils::BigEndian::Read32(this->body, 0); }
		void SetNtpSec(uint32_t ntpSec) { Utils::BigEndian::Write32(this->body, 0, ntpSec); }
		uint32_t GetNtpFrac() const { return Utils::BigEndian::Read32(this->body, 4); }
		void SetNtpFrac(uint32_t ntpFrac) { Utils::BigEndian::Write32(this->body, 4, ntpFrac); }

		// ExtendedReportBlock.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) const override;
		size_t GetSize() const override { return Size; }

	private:
		// Parsed: a view over the caller's bytes, which the receive path only reads.
		explicit ReceiverReferenceTime(const uint8_t* data)
				: ExtendedReportBlock(Type::RRT), body(const_cast<uint8_t*>(data) + HeaderSize)
		{
		}

	private:
		uint8_t* body;
		uint8_t raw[Size - HeaderSize] {};
	};
} // namespace RTC::RTCP
