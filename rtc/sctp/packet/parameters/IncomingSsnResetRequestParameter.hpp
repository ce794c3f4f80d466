/*
 * Declares the incoming SSN reset request: a 32-bit request sequence number at offset 4, then a
 * list of 16-bit stream ids from offset 8 to the end of the value.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Incoming SSN reset request (RFC 6525 section 4.2).
	class IncomingSsnResetRequestParameter final
			: public ConcreteTLV<IncomingSsnResetRequestParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "IncomingSsnResetRequestParameter" };
		static constexpr ParameterType Type { ParameterType::INCOMING_SSN_RESET_REQUEST };
		static constexpr size_t HeaderLength { 8u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetReconfigurationRequestSequenceNumber() const { return Read32(4); }
		// An odd trailing byte belongs to no stream.
		uint16_t GetNumberOfStreams() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength() / 2u);
		}
		// Entry i sits at offset 8 + 2i, so index 2 reads bytes 12 and 13.
		uint16_t GetStreamAt(size_t index) const { return Read16(HeaderLength + 2u * index); }
		void SetReconfigurationRequestSequenceNumber(uint32_t value) { Write32(4, value); }
		void AddStream(uint16_t streamId);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
