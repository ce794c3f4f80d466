// Prints the parameter's only field, the suggested cookie life-span increment, in the debug dump.
#define QV_CLASS "RTC::SCTP::CookiePreservativeParameter"

#include "rtc/sctp/packet/parameters/CookiePreservativeParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void CookiePreservativeParameter::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  suggested cookie life-span increment: %u", GetLifeSpanIncrement());
	}
} // namespace RTC::SCTP
