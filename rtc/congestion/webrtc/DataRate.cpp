/*
 * Prints kbps only for finite, nonzero whole multiples of 1000: 1500 gives "1500 bps" and 2000
 * gives "2 kbps".
 */
#include "rtc/congestion/webrtc/DataRate.hpp"

#include <string>

namespace webrtc
{
	std::string ToString(DataRate value)
	{
		if (value.IsMinusInfinity())
		{
			return "-inf bps";
		}
		if (value.IsPlusInfinity())
		{
			return "+inf bps";
		}
		if (value.bps() % 1000 != 0)
		{
			return std::to_string(value.bps()) + " bps";
		}
		if (value.IsZero())
		{
			return "0 bps";
		}

		return std::to_string(value.kbps()) + " kbps";
	}
} // namespace webrtc
