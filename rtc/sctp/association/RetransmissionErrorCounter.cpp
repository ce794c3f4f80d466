// Counts retransmission errors against the limit taken from maxRetransmissions, where no limit
// means the counter never runs out.
#define QV_CLASS "RTC::SCTP::RetransmissionErrorCounter"

#include "rtc/sctp/association/RetransmissionErrorCounter.hpp"

#include <string>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	RetransmissionErrorCounter::RetransmissionErrorCounter(const SctpOptions& options)
			: limit(options.maxRetransmissions)
	{
	}

	bool RetransmissionErrorCounter::Increment(std::string_view reason)
	{
		// With a limit of 3, the first three calls return true. The fourth makes the counter 4,
		// which is past 3, so it logs and returns false, and so does every later call until Clear.
		// With no limit, every call returns true.
		++this->counter;

		if (!IsExhausted())
		{
			return true;
		}

		LogWarnTag(
			sctp, "too many retransmissions [counter:%zu, limit:%zu]: %.*s", this->counter, *this->limit,
			static_cast<int>(reason.size()), reason.data());

		return false;
	}

	void RetransmissionErrorCounter::Dump(int indentation) const
	{
		const std::string limitText = this->limit ? std::to_string(*this->limit) : "Infinite";

		LogDump(indentation, "<SCTP::RetransmissionErrorCounter>");
		LogDump(indentation, "  limit: %s", limitText.c_str());
		LogDump(indentation, "  counter: %zu", this->counter);
		LogDump(indentation, "  exhausted: %s", IsExhausted() ? "yes" : "no");
		LogDump(indentation, "</SCTP::RetransmissionErrorCounter>");
	}
} // namespace RTC::SCTP
