// Prints how many bytes of unrecognized parameters the error cause holds after its 4-byte header,
// and whether it holds any.
#define QV_CLASS "RTC::SCTP::UnrecognizedParametersErrorCause"

#include "rtc/sctp/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UnrecognizedParametersErrorCause::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  unrecognized parameters length: %hu (has unrecognized parameters: %s)",
			GetUnrecognizedParametersLength(), HasUnrecognizedParameters() ? "yes" : "no");
	}
} // namespace RTC::SCTP
