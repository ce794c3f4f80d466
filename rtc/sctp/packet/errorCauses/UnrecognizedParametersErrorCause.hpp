/*
 * Declares the unrecognized parameters error cause: a 4-byte header followed by the reported
 * parameters, kept as raw bytes in the variable-length value. Those bytes are not split into
 * separate parameters. Callers get presence, a pointer and the byte count, and
 * SetUnrecognizedParameters sets the value from given bytes and a length.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Unrecognized parameters (RFC 9260 section 3.3.10.8): the parameters, as received.
	class UnrecognizedParametersErrorCause final
			: public ConcreteTLV<UnrecognizedParametersErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "UnrecognizedParametersErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::UNRECOGNIZED_PARAMETERS };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUnrecognizedParameters() const { return HasVariableLengthValue(); }
		const uint8_t* GetUnrecognizedParameters() const { return GetVariableLengthValue(); }
		uint16_t GetUnrecognizedParametersLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		void SetUnrecognizedParameters(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
