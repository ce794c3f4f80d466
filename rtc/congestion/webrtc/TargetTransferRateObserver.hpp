#pragma once

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace webrtc
{
	// Who hears the send-side estimate.
	class TargetTransferRateObserver
	{
	public:
		virtual ~TargetTransferRateObserver() = default;

	public:
		virtual void OnTargetTransferRate(TargetTransferRate msg) = 0;
		virtual void OnStartRateUpdate(DataRate /*start_rate*/) {}
	};
} // namespace webrtc
