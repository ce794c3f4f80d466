// Formats the staleness measure of a stale cookie error cause: as "staleness:500" for a value of
// 500, and as a dump line.
#define QV_CLASS "RTC::SCTP::StaleCookieErrorCause"

#include "rtc/sctp/packet/errorCauses/StaleCookieErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	std::string StaleCookieErrorCause::ContentToString() const
	{
		return "staleness:" + std::to_string(GetMeasureOfStaleness());
	}

	void StaleCookieErrorCause::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  measure of staleness: %u", GetMeasureOfStaleness());
	}
} // namespace RTC::SCTP
