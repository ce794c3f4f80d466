// Appends stream ids to, and dumps, the outgoing SSN reset request, whose 16-bit stream list
// follows the three 32-bit fields of its 16-byte header.
#define QV_CLASS "RTC::SCTP::OutgoingSsnResetRequestParameter"

#include "rtc/sctp/packet/parameters/OutgoingSsnResetRequestParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void OutgoingSsnResetRequestParameter::AddStream(uint16_t streamId)
	{
		const size_t listLength = GetVariableLengthValueLength();

		SetVariableLengthValueLength(listLength + 2u);
		// The value grows by 2 bytes first and the id lands at the old end: with 2 streams (4
		// bytes) listed it is written at offset 20.
		Write16(HeaderLength + listLength, streamId);
	}

	void OutgoingSsnResetRequestParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  re-configuration request sequence number: %u",
			GetReconfigurationRequestSequenceNumber());
		LogDump(
			indentation, "  re-configuration response sequence number: %u",
			GetReconfigurationResponseSequenceNumber());
		LogDump(indentation, "  sender last assigned tsn: %u", GetSenderLastAssignedTsn());
		LogDump(indentation, "  number of streams: %hu", GetNumberOfStreams());

		for (uint16_t i = 0u; i < GetNumberOfStreams(); ++i)
		{
			LogDump(indentation, "  - idx: %hu, stream: %hu", i, GetStreamAt(i));
		}
	}
} // namespace RTC::SCTP
