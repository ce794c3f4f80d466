/*
 * Declares the invalid stream identifier error cause as a fixed 8-byte TLV. It holds the 4-byte
 * cause header, the 16-bit stream identifier at byte 4, and two reserved bytes at 6 that
 * SetReserved clears to zero. All fields are read and written in place.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Invalid stream identifier (RFC 9260 section 3.3.10.1).
	class InvalidStreamIdentifierErrorCause final
			: public ConcreteTLV<InvalidStreamIdentifierErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "InvalidStreamIdentifierErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::INVALID_STREAM_IDENTIFIER };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint16_t GetStreamIdentifier() const { return Read16(4); }
		void SetStreamIdentifier(uint16_t streamId) { Write16(4, streamId); }
		void SetReserved() { Write16(6, 0u); }
		std::string ContentToString() const override;
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
