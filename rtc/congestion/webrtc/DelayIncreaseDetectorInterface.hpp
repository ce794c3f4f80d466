#pragma once

#include <cstdint>

#include "rtc/congestion/webrtc/BandwidthUsage.hpp"

namespace webrtc
{
	// A detector of growing queueing delay from the deltas between packet groups.
	class DelayIncreaseDetectorInterface
	{
	public:
		virtual ~DelayIncreaseDetectorInterface() = default;

	public:
		// Deltas in ms between the last two groups; nothing changes unless
		// `calculated_deltas` says they exist.
		virtual void Update(
			double recv_delta_ms, double send_delta_ms, int64_t send_time_ms, int64_t arrival_time_ms,
			bool calculated_deltas) = 0;
		virtual BandwidthUsage State() const = 0;
	};
} // namespace webrtc
