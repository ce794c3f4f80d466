/*
 * Declares the stale cookie error cause as a fixed 8-byte TLV: the 4-byte cause header and a
 * 32-bit staleness measure at byte 4, read and written in place. There is no variable part, so
 * nothing follows byte 8.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Stale cookie (RFC 9260 section 3.3.10.3): by how many microseconds it was late.
	class StaleCookieErrorCause final : public ConcreteTLV<StaleCookieErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "StaleCookieErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::STALE_COOKIE };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetMeasureOfStaleness() const { return Read32(4); }
		void SetMeasureOfStaleness(uint32_t staleness) { Write32(4, staleness); }
		std::string ContentToString() const override;
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
