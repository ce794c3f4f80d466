#pragma once

#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace webrtc
{
	// A network-state estimate from the remote side.
	class NetworkStateEstimateObserver
	{
	public:
		virtual ~NetworkStateEstimateObserver() = default;

	public:
		virtual void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) = 0;
	};
} // namespace webrtc
