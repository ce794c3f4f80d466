// Dumps the parameter's address in dotted-decimal text.
#define QV_CLASS "RTC::SCTP::IPv4AddressParameter"

#include "rtc/sctp/packet/parameters/IPv4AddressParameter.hpp"

#include <uv.h>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void IPv4AddressParameter::DumpOwn(int indentation) const
	{
		char text[16] {};

		uv_inet_ntop(AF_INET, GetIPv4Address(), text, sizeof(text));
		LogDump(indentation, "  ipv4 address: %s", text);
	}
} // namespace RTC::SCTP
