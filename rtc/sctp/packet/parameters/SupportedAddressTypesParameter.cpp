// Checks the Length of a received list of 16-bit address types and appends new types to the list.
#define QV_CLASS "RTC::SCTP::SupportedAddressTypesParameter"

#include "rtc/sctp/packet/parameters/SupportedAddressTypesParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	bool SupportedAddressTypesParameter::IsValidLengthField(uint16_t lengthField)
	{
		// Each type takes 2 bytes and the header takes 4, so an odd Length such as 7 cannot hold
		// whole entries.
		if (lengthField % 2u != 0u)
		{
			SctpLogWarn(Name, "ParseStrict", "wrong Length value (not even)");

			return false;
		}

		return true;
	}

	void SupportedAddressTypesParameter::AddAddressType(uint16_t type)
	{
		// Counted from whole entries, so with 2 types listed the new one goes at offset 8 and the
		// value becomes 6 bytes.
		const size_t listLength = 2u * GetNumberOfAddressTypes();

		SetVariableLengthValueLength(listLength + 2u);
		Write16(HeaderLength + listLength, type);
	}

	void SupportedAddressTypesParameter::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  number of address types: %hu", GetNumberOfAddressTypes());

		for (uint16_t i = 0u; i < GetNumberOfAddressTypes(); ++i)
		{
			LogDump(indentation, "  - idx: %hu, address type: %hu", i, GetAddressTypeAt(i));
		}
	}
} // namespace RTC::SCTP
