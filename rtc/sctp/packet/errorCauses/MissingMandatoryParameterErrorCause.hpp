/*
 * Declares the missing mandatory parameter error cause: an 8-byte header with the count at byte 4,
 * followed by a variable list of 16-bit parameter types. ParseContent ties the length of that list
 * to the count.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Missing mandatory parameter (RFC 9260 section 3.3.10.2): the types missing.
	class MissingMandatoryParameterErrorCause final
			: public ConcreteTLV<MissingMandatoryParameterErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "MissingMandatoryParameterErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::MISSING_MANDATORY_PARAMETER };
		static constexpr size_t HeaderLength { 8u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetNumberOfMissingParameters() const { return Read32(4); }
		// The index must be below the count. Entry i sits at byte 8 + 2i, so index 2 reads bytes
		// 12 and 13.
		Parameter::ParameterType GetMissingParameterTypeAt(size_t index) const
		{
			return static_cast<Parameter::ParameterType>(Read16(HeaderLength + 2u * index));
		}
		// Writes only the count field; AddMissingParameterType is the path that keeps the count
		// and the value length in step.
		void SetNumberOfMissingParameters(uint32_t count) { Write32(4, count); }
		void AddMissingParameterType(Parameter::ParameterType type);
		std::string ContentToString() const override;
		bool ParseContent();
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
