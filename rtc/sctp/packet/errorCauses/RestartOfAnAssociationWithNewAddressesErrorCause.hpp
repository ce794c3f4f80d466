/*
 * Declares the restart-with-new-addresses error cause: a 4-byte header followed by the added
 * address parameters as one opaque variable-length value. Those bytes are not parsed into
 * parameters, so callers get only a pointer and a length. SetNewAddressTlvs sets that value from
 * the given bytes and length.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Restart of an association with new addresses (RFC 9260 section 3.3.10.11):
	// the address parameters that were added.
	class RestartOfAnAssociationWithNewAddressesErrorCause final
			: public ConcreteTLV<RestartOfAnAssociationWithNewAddressesErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "RestartOfAnAssociationWithNewAddressesErrorCause" };
		static constexpr ErrorCauseCode Type {
			ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES
		};
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasNewAddressTlvs() const { return HasVariableLengthValue(); }
		const uint8_t* GetNewAddressTlvs() const { return GetVariableLengthValue(); }
		uint16_t GetNewAddressTlvsLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		void SetNewAddressTlvs(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
