// Dumps an ABORT chunk's own part: the T flag as 0 or 1, then its error causes.
#define QV_CLASS "RTC::SCTP::AbortAssociationChunk"

#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void AbortAssociationChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  flag T: %hhu", static_cast<uint8_t>(GetT()));
		DumpErrorCauses(indentation);
	}
} // namespace RTC::SCTP
