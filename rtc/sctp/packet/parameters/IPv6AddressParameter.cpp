// Dumps the parameter's address in IPv6 text form.
#define QV_CLASS "RTC::SCTP::IPv6AddressParameter"

#include "rtc/sctp/packet/parameters/IPv6AddressParameter.hpp"

#include <uv.h>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void IPv6AddressParameter::DumpOwn(int indentation) const
	{
		// 46 bytes fit the longest IPv6 text form, including an embedded IPv4 tail, plus the
		// terminator.
		char text[46] {};

		uv_inet_ntop(AF_INET6, GetIPv6Address(), text, sizeof(text));
		LogDump(indentation, "  ipv6 address: %s", text);
	}
} // namespace RTC::SCTP
