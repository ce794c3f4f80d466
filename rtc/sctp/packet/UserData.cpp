// Dumps a UserData fragment, field by field. The constructor moves the payload vector in, so the
// caller's vector is left moved-from and no copy is made. Dump prints only the payload size, never
// its bytes, and prints the three flags as yes or no.
#define QV_CLASS "RTC::SCTP::UserData"

#include "rtc/sctp/packet/UserData.hpp"

#include <utility>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	UserData::UserData(
		uint16_t streamIdValue, uint16_t ssnValue, uint32_t midValue, uint32_t fsnValue,
		uint32_t ppidValue, std::vector<uint8_t>&& payloadValue, bool isBeginningValue, bool isEndValue,
		bool isUnorderedValue)
			: streamId(streamIdValue), ssn(ssnValue), mid(midValue), fsn(fsnValue), ppid(ppidValue),
				payload(std::move(payloadValue)), isBeginning(isBeginningValue), isEnd(isEndValue),
				isUnordered(isUnorderedValue)
	{
	}

	void UserData::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::UserData>");
		LogDump(indentation, "  stream id: %hu", this->streamId);
		LogDump(indentation, "  ssn: %hu", this->ssn);
		LogDump(indentation, "  mid: %u", this->mid);
		LogDump(indentation, "  fsn: %u", this->fsn);
		LogDump(indentation, "  ppid: %u", this->ppid);
		LogDump(indentation, "  payload length: %zu", this->payload.size());
		LogDump(indentation, "  is beginning: %s", this->isBeginning ? "yes" : "no");
		LogDump(indentation, "  is end: %s", this->isEnd ? "yes" : "no");
		LogDump(indentation, "  is unordered: %s", this->isUnordered ? "yes" : "no");
		LogDump(indentation, "</SCTP::UserData>");
	}
} // namespace RTC::SCTP
