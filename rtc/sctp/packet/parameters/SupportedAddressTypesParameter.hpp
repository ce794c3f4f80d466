/*
 * Declares the supported address types parameter: after the 4-byte header comes a list of 16-bit
 * types, whose count is the value length halved.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Supported address types (RFC 9260 section 3.3.2.1): a list of 16-bit types.
	class SupportedAddressTypesParameter final
			: public ConcreteTLV<SupportedAddressTypesParameter, Parameter>
	{
	public:
		// Used on received parameters to reject an odd Length.
		static bool IsValidLengthField(uint16_t lengthField);

	public:
		static constexpr const char* Name { "SupportedAddressTypesParameter" };
		static constexpr ParameterType Type { ParameterType::SUPPORTED_ADDRESS_TYPES };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint16_t GetNumberOfAddressTypes() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength() / 2u);
		}
		// Type i sits at offset 4 + 2i, so index 1 reads bytes 6 and 7.
		uint16_t GetAddressTypeAt(size_t index) const { return Read16(HeaderLength + 2u * index); }
		void AddAddressType(uint16_t type);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
