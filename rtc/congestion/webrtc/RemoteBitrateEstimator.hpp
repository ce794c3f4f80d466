#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC::RTP
{
	class Packet;
}

namespace webrtc
{
	// Statistics of a receive-side estimator; no estimator of this system fills them.
	struct ReceiveBandwidthEstimatorStats
	{
	};

	// A receive-side bandwidth estimator fed with every incoming packet.
	class RemoteBitrateEstimator
	{
	public:
		virtual ~RemoteBitrateEstimator() = default;

	public:
		virtual void IncomingPacket(
			int64_t arrival_time_ms, size_t payload_size, const RTC::RTP::Packet& packet,
			uint32_t send_time_24bits) = 0;
		virtual void RemoveStream(uint32_t ssrc) = 0;
		// False without a valid estimate.
		virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const = 0;
		virtual bool GetStats(ReceiveBandwidthEstimatorStats* /*output*/) const { return false; }
		virtual void SetMinBitrate(int32_t min_bitrate_bps) = 0;
	};
} // namespace webrtc
