// Dumps a COOKIE ECHO chunk's cookie length and whether a cookie is present.
#define QV_CLASS "RTC::SCTP::CookieEchoChunk"

#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void CookieEchoChunk::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  cookie length: %hu (has cookie: %s)", GetCookieLength(),
			HasCookie() ? "yes" : "no");
	}
} // namespace RTC::SCTP
