// Dumps the length of the heartbeat info and whether any is present, without printing its bytes.
#define QV_CLASS "RTC::SCTP::HeartbeatInfoParameter"

#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void HeartbeatInfoParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  info length: %hu (has info: %s)", GetInfoLength(), HasInfo() ? "yes" : "no");
	}
} // namespace RTC::SCTP
