#pragma once

#include <cstddef>

namespace Utils
{
	// RTP, RTCP, STUN and SCTP all pad their parts to 32-bit boundaries.
	inline constexpr size_t RoundUpTo4(size_t size)
	{
		return (size + 3u) & ~size_t { 3u };
	}
} // namespace Utils
