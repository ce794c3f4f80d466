#pragma once

#include <optional>

#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace webrtc
{
	// Filters the target rates the network controller produces: reports a rate
	// of 0 while the network is unavailable and drops repetitions.
	class CongestionControlHandler
	{
	public:
		void SetTargetRate(TargetTransferRate new_target_rate);
		void SetNetworkAvailability(bool network_available);
		std::optional<TargetTransferRate> GetUpdate();

	private:
		std::optional<TargetTransferRate> last_incoming_;
		std::optional<TargetTransferRate> last_reported_;
		bool network_available_ { true };
		// Whether the last reported update was made while unavailable.
		bool paused_ { false };
	};
} // namespace webrtc
