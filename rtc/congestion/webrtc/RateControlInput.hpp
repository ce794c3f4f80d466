#pragma once

#include <optional>

#include "rtc/congestion/webrtc/BandwidthUsage.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"

namespace webrtc
{
	// A detector verdict with the throughput measured at that time, if any.
	struct RateControlInput
	{
		RateControlInput(BandwidthUsage state, const std::optional<DataRate>& throughput)
				: bw_state(state), estimated_throughput(throughput)
		{
		}

		BandwidthUsage bw_state;
		std::optional<DataRate> estimated_throughput;
	};
} // namespace webrtc
