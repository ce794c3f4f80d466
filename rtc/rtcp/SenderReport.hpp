#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FixedBlock.hpp"

namespace RTC::RTCP
{
	// Sender information of an SR packet (RFC 3550 section 6.4.1): the sender's
	// SSRC, NTP and RTP timestamps and its packet and octet counts.
	class SenderReport : public FixedBlock<24u>
	{
	public:
		// Null (with a warning) when fewer than 24 bytes are present.
		static SenderReport* Parse(const uint8_t* data, size_t len);

	public:
		SenderReport() = default;

	public:
		void Dump(int indentation = 0) const;

		uint32_t GetSsrc() const { return Read32(0u); }
		void SetSsrc(uint32_t ssrc) { Write32(0u, ssrc); }
		uint32_t GetNtpSec() const { return Read32(4u); }
		void SetNtpSec(uint32_t ntpSec) { Write32(4u, ntpSec); }
		uint32_t GetNtpFrac() const { return Read32(8u); }
		void SetNtpFrac(uint32_t ntpFrac) { Write32(8u, ntpFrac); }
		uint32_t GetRtpTs() const { return Read32(12u); }
		void SetRtpTs(uint32_t rtpTs) { Write32(12u, rtpTs); }
		uint32_t GetPacketCount() const { return Read32(16u); }
		void SetPacketCount(uint32_t count) { Write32(16u, count); }
		uint32_t GetOctetCount() const { return Read32(20u); }
		void SetOctetCount(uint32_t count) { Write32(20u, count); }

	private:
		explicit SenderReport(const uint8_t* data) : FixedBlock(data) {}
	};
} // namespace RTC::RTCP
