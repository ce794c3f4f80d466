// Prints how many bytes of the reported chunk an unrecognized-chunk-type error cause holds after
// its header, and whether it holds any.
#define QV_CLASS "RTC::SCTP::UnrecognizedChunkTypeErrorCause"

#include "rtc/sctp/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UnrecognizedChunkTypeErrorCause::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  unrecognized chunk length: %hu (has unrecognized chunk: %s)",
			GetUnrecognizedChunkLength(), HasUnrecognizedChunk() ? "yes" : "no");
	}
} // namespace RTC::SCTP
