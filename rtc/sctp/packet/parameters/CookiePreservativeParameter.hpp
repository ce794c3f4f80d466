#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Cookie preservative (RFC 9260 section 3.3.2.1): a suggested increment of the cookie life-span,
	// in ms.
	class CookiePreservativeParameter final
			: public ConcreteTLV<CookiePreservativeParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "CookiePreservativeParameter" };
		static constexpr ParameterType Type { ParameterType::COOKIE_PRESERVATIVE };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetLifeSpanIncrement() const { return Read32(4); }
		void SetLifeSpanIncrement(uint32_t increment) { Write32(4, increment); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
