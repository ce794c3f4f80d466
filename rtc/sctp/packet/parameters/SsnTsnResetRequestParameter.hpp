/*
 * Declares the SSN/TSN reset request, a fixed 8-byte parameter that holds just the 32-bit request
 * sequence number at offset 4, after the type and length header.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// SSN/TSN reset request (RFC 6525 section 4.3).
	class SsnTsnResetRequestParameter final
			: public ConcreteTLV<SsnTsnResetRequestParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "SsnTsnResetRequestParameter" };
		static constexpr ParameterType Type { ParameterType::SSN_TSN_RESET_REQUEST };
		// 4 bytes of type and length plus the sequence number; no value follows.
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetReconfigurationRequestSequenceNumber() const { return Read32(4); }
		void SetReconfigurationRequestSequenceNumber(uint32_t value) { Write32(4, value); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
