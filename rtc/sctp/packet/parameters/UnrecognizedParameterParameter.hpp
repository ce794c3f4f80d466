#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Unrecognized parameter (RFC 9260 section 3.3.3): a parameter of the INIT that was not
	// understood, as received.
	class UnrecognizedParameterParameter final
			: public ConcreteTLV<UnrecognizedParameterParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "UnrecognizedParameterParameter" };
		static constexpr ParameterType Type { ParameterType::UNRECOGNIZED_PARAMETER };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		virtual bool HasUnrecognizedParameter() const { return HasVariableLengthValue(); }
		const uint8_t* GetUnrecognizedParameter() const { return GetVariableLengthValue(); }
		uint16_t GetUnrecognizedParameterLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		// Replaces the whole value; length 0 removes it.
		void SetUnrecognizedParameter(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
