// Maintains the list of types in a missing-mandatory-parameter error cause: a 32-bit count at byte
// 4, then one 16-bit type per entry from byte 8. Adding grows the value, writes the type and bumps
// the count. Parsing checks that the Length and the count agree, and the text and dump walk the
// entries in order.
#define QV_CLASS "RTC::SCTP::MissingMandatoryParameterErrorCause"

#include "rtc/sctp/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void MissingMandatoryParameterErrorCause::AddMissingParameterType(Parameter::ParameterType type)
	{
		const uint32_t count = GetNumberOfMissingParameters();

		// The value grows first so that the new 2-byte slot is inside the cause before it is
		// written. With count 0, the type lands at byte 8 and the count becomes 1.
		SetVariableLengthValueLength(GetVariableLengthValueLength() + 2u);
		Write16(HeaderLength + 2u * count, static_cast<uint16_t>(type));
		SetNumberOfMissingParameters(count + 1u);
	}

	std::string MissingMandatoryParameterErrorCause::ContentToString() const
	{
		std::string text = "types:[";

		for (uint32_t i = 0u; i < GetNumberOfMissingParameters(); ++i)
		{
			const auto type = GetMissingParameterTypeAt(i);

			if (i > 0u)
			{
				text += ", ";
			}

			// Each entry reads as its name plus its numeric code in parentheses. A count of 0
			// gives "types:[]".
			text += Parameter::ParameterTypeToString(type) + " (" +
							std::to_string(static_cast<uint16_t>(type)) + ")";
		}

		return text + "]";
	}

	bool MissingMandatoryParameterErrorCause::ParseContent()
	{
		// In 64 bits: in 32, a count of 2^31 wraps to 0 and would match a Length
		// of 8, and reading the types would run past the cause.
		if (
			size_t { GetLengthField() } != HeaderLength + 2u * size_t { GetNumberOfMissingParameters() })
		{
			SctpLogWarn(Name, "ParseStrict", "wrong values in Number of Missing Parameters field");

			return false;
		}

		return true;
	}

	void MissingMandatoryParameterErrorCause::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  number of missing parameters: %u", GetNumberOfMissingParameters());

		for (uint32_t i = 0u; i < GetNumberOfMissingParameters(); ++i)
		{
			const auto type = GetMissingParameterTypeAt(i);

			LogDump(
				indentation, "  - idx: %u, parameter type: %s (%hu)", i,
				Parameter::ParameterTypeToString(type).c_str(), static_cast<uint16_t>(type));
		}
	}
} // namespace RTC::SCTP
