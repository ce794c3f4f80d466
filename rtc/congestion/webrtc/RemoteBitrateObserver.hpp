#pragma once

#include <cstdint>
#include <vector>

namespace webrtc
{
	class RemoteBitrateEstimator;

	// Told of every valid receive-side estimate.
	class RemoteBitrateObserver
	{
	public:
		virtual ~RemoteBitrateObserver() = default;

	public:
		virtual void OnRembServerAvailableBitrate(
			const RemoteBitrateEstimator* remoteBitrateEstimator, const std::vector<uint32_t>& ssrcs,
			uint32_t availableBitrate) = 0;
	};
} // namespace webrtc
