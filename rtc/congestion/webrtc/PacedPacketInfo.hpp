#pragma once

#include <cstdint>

namespace webrtc
{
	// How the pacer sent a packet: the probe cluster it belongs to, if any.
	struct PacedPacketInfo
	{
		static constexpr int32_t kNotAProbe{ -1 };

		PacedPacketInfo() = default;
		PacedPacketInfo(int32_t probeClusterId, int32_t probeClusterMinProbes, int32_t probeClusterMinBytes)
		  : probe_cluster_id(probeClusterId),
		    probe_cluster_min_probes(probeClusterMinProbes),
		    probe_cluster_min_bytes(probeClusterMinBytes)
		{
		}

		bool operator==(const PacedPacketInfo& other) const = default;

		int32_t send_bitrate_bps{ -1 };
		int32_t probe_cluster_id{ kNotAProbe };
		int32_t probe_cluster_min_probes{ -1 };
		int32_t probe_cluster_min_bytes{ -1 };
	};
} // namespace webrtc
