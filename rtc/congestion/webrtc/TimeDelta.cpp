/*
 * Renders a TimeDelta for logs in the coarsest unit that loses nothing.
 */
#include "rtc/congestion/webrtc/TimeDelta.hpp"

#include <string>

namespace webrtc
{
	std::string ToString(TimeDelta value)
	{
		if (value.IsMinusInfinity())
		{
			return "-inf ms";
		}
		if (value.IsPlusInfinity())
		{
			return "+inf ms";
		}
		if (value.IsZero())
		{
			return "0 us";
		}
		// 1500 us stays "1500 us"; 1500000 us gives "1500 ms"; 2000000 us gives "2 s".
		if (value.us() % 1000 != 0)
		{
			return std::to_string(value.us()) + " us";
		}
		if (value.ms() % 1000 != 0)
		{
			return std::to_string(value.ms()) + " ms";
		}

		return std::to_string(value.seconds()) + " s";
	}
} // namespace webrtc
