/*
 * Declares the outgoing SSN reset request: request sequence number at offset 4, response sequence
 * number at 8 and the sender's last assigned TSN at 12, followed from offset 16 by the 16-bit ids
 * of the streams to reset.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Outgoing SSN reset request (RFC 6525 section 4.1).
	class OutgoingSsnResetRequestParameter final
			: public ConcreteTLV<OutgoingSsnResetRequestParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "OutgoingSsnResetRequestParameter" };
		static constexpr ParameterType Type { ParameterType::OUTGOING_SSN_RESET_REQUEST };
		// Three 32-bit fields after the 4-byte type and length.
		static constexpr size_t HeaderLength { 16u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetReconfigurationRequestSequenceNumber() const { return Read32(4); }
		uint32_t GetReconfigurationResponseSequenceNumber() const { return Read32(8); }
		uint32_t GetSenderLastAssignedTsn() const { return Read32(12); }
		// An odd trailing byte belongs to no stream.
		uint16_t GetNumberOfStreams() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength() / 2u);
		}
		// Entry i sits at offset 16 + 2i: index 0 reads bytes 16 and 17, index 3 reads bytes 22
		// and 23.
		uint16_t GetStreamAt(size_t index) const { return Read16(HeaderLength + 2u * index); }
		void SetReconfigurationRequestSequenceNumber(uint32_t value) { Write32(4, value); }
		void SetReconfigurationResponseSequenceNumber(uint32_t value) { Write32(8, value); }
		void SetSenderLastAssignedTsn(uint32_t tsn) { Write32(12, tsn); }
		void AddStream(uint16_t streamId);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
