// Appends stream ids to, and dumps, the incoming SSN reset request, whose stream list follows the
// 8-byte header as 16-bit entries.
#define QV_CLASS "RTC::SCTP::IncomingSsnResetRequestParameter"

#include "rtc/sctp/packet/parameters/IncomingSsnResetRequestParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void IncomingSsnResetRequestParameter::AddStream(uint16_t streamId)
	{
		const size_t listLength = GetVariableLengthValueLength();

		// The value grows by 2 bytes first, then the id goes at the old end: with 3 streams listed
		// (6 bytes) it is written at offset 14.
		SetVariableLengthValueLength(listLength + 2u);
		Write16(HeaderLength + listLength, streamId);
	}

	void IncomingSsnResetRequestParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  re-configuration request sequence number: %u",
			GetReconfigurationRequestSequenceNumber());
		LogDump(indentation, "  number of streams: %hu", GetNumberOfStreams());

		for (uint16_t i = 0u; i < GetNumberOfStreams(); ++i)
		{
			LogDump(indentation, "  - idx: %hu, stream: %hu", i, GetStreamAt(i));
		}
	}
} // namespace RTC::SCTP
