/*
 * Declares the invalid mandatory parameter error cause, which carries no data. It is a fixed
 * 4-byte cause header only, so parsing, building and dumping all come from the shared TLV base.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Invalid mandatory parameter (RFC 9260 section 3.3.10.7).
	class InvalidMandatoryParameterErrorCause final
			: public ConcreteTLV<InvalidMandatoryParameterErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "InvalidMandatoryParameterErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::INVALID_MANDATORY_PARAMETER };
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;
	};
} // namespace RTC::SCTP
