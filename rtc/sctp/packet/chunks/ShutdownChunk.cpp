// Prints the SHUTDOWN chunk's one field of its own, the cumulative TSN ack, when the chunk is
// dumped.
#define QV_CLASS "RTC::SCTP::ShutdownChunk"

#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void ShutdownChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  cumulative tsn ack : %u", GetCumulativeTsnAck());
	}
} // namespace RTC::SCTP
