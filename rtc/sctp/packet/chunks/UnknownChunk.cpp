// Prints how many value bytes an unknown chunk carries past its 4-byte header, and whether it
// carries any.
#define QV_CLASS "RTC::SCTP::UnknownChunk"

#include "rtc/sctp/packet/chunks/UnknownChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UnknownChunk::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  unknown value length: %hu (has unknown value: %s)", GetUnknownValueLength(),
			HasUnknownValue() ? "yes" : "no");
	}
} // namespace RTC::SCTP
