// Formats the stream identifier of an invalid-stream error cause: as "stream:5" for stream 5 in
// the one-line text, and as a dump line.
#define QV_CLASS "RTC::SCTP::InvalidStreamIdentifierErrorCause"

#include "rtc/sctp/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	std::string InvalidStreamIdentifierErrorCause::ContentToString() const
	{
		return "stream:" + std::to_string(GetStreamIdentifier());
	}

	void InvalidStreamIdentifierErrorCause::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  stream identifier: %hu", GetStreamIdentifier());
	}
} // namespace RTC::SCTP
