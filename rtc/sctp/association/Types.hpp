#pragma once

#include <cstdint>

namespace RTC::SCTP::Types
{
	// The peer's SCTP implementation, as its state cookie tells.
	enum class SctpImplementation : uint8_t
	{
		UNKNOWN = 0,
		QUORVEL = 1,
		DCSCTP = 2,
		USRSCTP = 3
	};
} // namespace RTC::SCTP::Types
