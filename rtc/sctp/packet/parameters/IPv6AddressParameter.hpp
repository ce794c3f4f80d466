/*
 * Declares the fixed 20-byte IPv6 address parameter, whose 16 address bytes sit after the 4-byte
 * type and length header. The getter returns a pointer into the parameter's buffer, not a copy,
 * and the setters write through the same offset.
 */
#pragma once

#include <cstring>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// IPv6 address (RFC 9260 section 3.3.2.1).
	class IPv6AddressParameter final : public ConcreteTLV<IPv6AddressParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "IPv6AddressParameter" };
		static constexpr ParameterType Type { ParameterType::IPV6_ADDRESS };
		static constexpr size_t HeaderLength { 20u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		const uint8_t* GetIPv6Address() const { return GetBuffer() + 4; }
		// The 16 bytes in network order, copied as they are.
		void SetIPv6Address(const uint8_t* address) { std::memcpy(GetBuffer() + 4, address, 16u); }
		// Zeroes all 16 bytes, which reads as the unspecified address ::.
		void ResetIPv6Address() { std::memset(GetBuffer() + 4, 0, 16u); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
