/*
 * Declares the out-of-resource error cause, which carries no data. It is a fixed 4-byte cause
 * header only, with parsing and building left to the shared TLV base.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Out of resource (RFC 9260 section 3.3.10.4).
	class OutOfResourceErrorCause final : public ConcreteTLV<OutOfResourceErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "OutOfResourceErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::OUT_OF_RESOURCE };
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;
	};
} // namespace RTC::SCTP
