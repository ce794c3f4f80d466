// Dumps the request sequence number, the only field this fixed 8-byte parameter carries after its
// header.
#define QV_CLASS "RTC::SCTP::SsnTsnResetRequestParameter"

#include "rtc/sctp/packet/parameters/SsnTsnResetRequestParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void SsnTsnResetRequestParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  re-configuration request sequence number: %u",
			GetReconfigurationRequestSequenceNumber());
	}
} // namespace RTC::SCTP
