/*
 * Declares the unresolvable address error cause: a 4-byte header followed by the reported address
 * parameter, kept as raw bytes in the variable-length value. Those bytes are not parsed. Callers
 * get presence, a pointer and the byte count, and SetUnresolvableAddress sets the value from given
 * bytes and a length.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Unresolvable address (RFC 9260 section 3.3.10.5): the address parameter, as received.
	class UnresolvableAddressErrorCause final
			: public ConcreteTLV<UnresolvableAddressErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "UnresolvableAddressErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::UNRESOLVABLE_ADDRESS };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUnresolvableAddress() const { return HasVariableLengthValue(); }
		const uint8_t* GetUnresolvableAddress() const { return GetVariableLengthValue(); }
		uint16_t GetUnresolvableAddressLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		void SetUnresolvableAddress(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
