// Writes a message's stream id, payload protocol identifier and payload size to the dump log, but
// never the payload bytes.
#define QV_CLASS "RTC::SCTP::Message"

#include "rtc/sctp/association/Message.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void Message::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::Message>");
		LogDump(indentation, "  stream id: %hu", this->streamId);
		LogDump(indentation, "  ppid: %u", this->ppid);
		LogDump(indentation, "  payload length: %zu", this->payload.size());
		LogDump(indentation, "</SCTP::Message>");
	}
} // namespace RTC::SCTP
