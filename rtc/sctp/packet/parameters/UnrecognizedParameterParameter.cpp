// Dumps the length of the embedded unrecognized parameter and whether one is present, without
// decoding its bytes.
#define QV_CLASS "RTC::SCTP::UnrecognizedParameterParameter"

#include "rtc/sctp/packet/parameters/UnrecognizedParameterParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UnrecognizedParameterParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  unrecognized parameter length: %hu (has unrecognized parameter: %s)",
			GetUnrecognizedParameterLength(), HasUnrecognizedParameter() ? "yes" : "no");
	}
} // namespace RTC::SCTP
