/*
 * Declares the Forward-TSN-supported parameter, which carries no value: its 4-byte type and length
 * header is the entire parameter.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Forward-TSN-supported (RFC 3758 section 3.1): its presence is the whole message.
	class ForwardTsnSupportedParameter final
			: public ConcreteTLV<ForwardTsnSupportedParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "ForwardTsnSupportedParameter" };
		static constexpr ParameterType Type { ParameterType::FORWARD_TSN_SUPPORTED };
		// Header only, so a valid Length field is exactly 4.
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
	};
} // namespace RTC::SCTP
