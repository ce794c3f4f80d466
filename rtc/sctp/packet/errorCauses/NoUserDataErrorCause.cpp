// Formats the TSN of a DATA chunk that had no payload: as "tsn:[42]" for TSN 42, and as a dump
// line.
#define QV_CLASS "RTC::SCTP::NoUserDataErrorCause"

#include "rtc/sctp/packet/errorCauses/NoUserDataErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	std::string NoUserDataErrorCause::ContentToString() const
	{
		return "tsn:[" + std::to_string(GetTsn()) + "]";
	}

	void NoUserDataErrorCause::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  tsn: %u", GetTsn());
	}
} // namespace RTC::SCTP
