#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FixedBlock.hpp"

namespace RTC::RTCP
{
	// One report block (RFC 3550 section 6.4.1): loss, highest sequence number,
	// jitter and the LSR/DLSR pair of one source.
	class ReceiverReport : public FixedBlock<24u>
	{
	public:
		// Range of the signed 24-bit cumulative loss (RFC 3550 appendix A.3).
		static constexpr int32_t MaxTotalLost { 0x7FFFFF };
		static constexpr int32_t MinTotalLost { -0x800000 };

	public:
		// Null (with a warning) when fewer than 24 bytes are present.
		static ReceiverReport* Parse(const uint8_t* data, size_t len);

	public:
		ReceiverReport() = default;

	public:
		void Dump(int indentation = 0) const;

		uint32_t GetSsrc() const { return Read32(0u); }
		void SetSsrc(uint32_t ssrc) { Write32(0u, ssrc); }
		uint8_t GetFractionLost() const { return this->header[4]; }
		void SetFractionLost(uint8_t fractionLost) { this->header[4] = fractionLost; }
		int32_t GetTotalLost() const { return Utils::BigEndian::ReadSigned24(this->header, 5u); }
		// Values beyond the 24-bit range are clamped to it, so a large loss never
		// travels with the opposite sign.
		void SetTotalLost(int32_t totalLost);
		uint32_t GetLastSeq() const { return Read32(8u); }
		void SetLastSeq(uint32_t lastSeq) { Write32(8u, lastSeq); }
		uint32_t GetJitter() const { return Read32(12u); }
		void SetJitter(uint32_t jitter) { Write32(12u, jitter); }
		// Middle 32 bits of the NTP time of the last SR received.
		uint32_t GetLastSenderReport() const { return Read32(16u); }
		void SetLastSenderReport(uint32_t lsr) { Write32(16u, lsr); }
		// In 1/65536 s.
		uint32_t GetDelaySinceLastSenderReport() const { return Read32(20u); }
		void SetDelaySinceLastSenderReport(uint32_t dlsr) { Write32(20u, dlsr); }

	private:
		explicit ReceiverReport(const uint8_t* data) : FixedBlock(data) {}
	};
} // namespace RTC::RTCP
