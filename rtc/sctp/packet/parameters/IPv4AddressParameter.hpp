/*
 * Declares the fixed 8-byte IPv4 address parameter, whose 4 address bytes sit right after the type
 * and length header at offset 4. The getter returns a pointer into the parameter's buffer, not a
 * copy, and the setters write through that same offset.
 */
#pragma once

#include <cstring>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// IPv4 address (RFC 9260 section 3.3.2.1).
	class IPv4AddressParameter final : public ConcreteTLV<IPv4AddressParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "IPv4AddressParameter" };
		static constexpr ParameterType Type { ParameterType::IPV4_ADDRESS };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		const uint8_t* GetIPv4Address() const { return GetBuffer() + 4; }
		// The 4 bytes in network order, copied as they are.
		void SetIPv4Address(const uint8_t* address) { std::memcpy(GetBuffer() + 4, address, 4u); }
		// Sets all four bytes to zero, which reads as 0.0.0.0.
		void ResetIPv4Address() { std::memset(GetBuffer() + 4, 0, 4u); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
