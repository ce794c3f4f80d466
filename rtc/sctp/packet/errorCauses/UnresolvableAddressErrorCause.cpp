// Prints how many bytes of address data an unresolvable-address error cause holds after its
// header, and whether it holds any.
#define QV_CLASS "RTC::SCTP::UnresolvableAddressErrorCause"

#include "rtc/sctp/packet/errorCauses/UnresolvableAddressErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UnresolvableAddressErrorCause::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  unresolvable address length: %hu (has unresolvable address: %s)",
			GetUnresolvableAddressLength(), HasUnresolvableAddress() ? "yes" : "no");
	}
} // namespace RTC::SCTP
