#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace RTC::SCTP
{
	// Per-message settings of the send operations (RFC 3758 partial reliability
	// and unordered delivery).
	struct SendMessageOptions
	{
		bool unordered { false };
		// Discarded when not sent within this time; no limit when absent.
		std::optional<uint64_t> lifetimeMs;
		// Discarded after this many retransmissions; no limit when absent.
		std::optional<size_t> maxRetransmissions;
	};
} // namespace RTC::SCTP
