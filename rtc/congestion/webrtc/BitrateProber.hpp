#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/BitrateProberConfig.hpp"
#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"

namespace webrtc
{
	// Schedules probe clusters for the pacer: short bursts at a target rate
	// whose feedback shows whether the path carries it. It tells the pacer how
	// many bytes to send per tick and when the next probe is due, and retires a
	// cluster once it sent enough probes and bytes.
	class BitrateProber
	{
	public:
		enum class ProbingState : int32_t
		{
			kDisabled = 0,
			kInactive = 1,
			kActive = 2,
			// The last cluster completed; a new one reactivates.
			kSuspended = 3
		};

	public:
		// A cluster not completed this long after creation is dropped when the
		// next one is created.
		static constexpr int64_t kProbeClusterTimeoutMs { 5000 };
		// A media packet this large may start probing of queued clusters.
		static constexpr size_t kMinProbePacketSize { 200u };

	public:
		explicit BitrateProber(const WebRtcKeyValueConfig* key_value_config);

	public:
		void SetEnabled(bool enable);
		bool IsProbing() const { return this->probing_state_ == ProbingState::kActive; }
		ProbingState GetState() const { return this->probing_state_; }
		void OnIncomingPacket(size_t packet_size);
		void CreateProbeCluster(int bitrate_bps, int64_t now_ms, int cluster_id);
		// Milliseconds until the next probe: 0 now, -1 when none is due.
		int TimeUntilNextProbe(int64_t now_ms);
		std::optional<PacedPacketInfo> CurrentCluster() const;
		// The bytes to send for the current cluster in one tick.
		size_t RecommendedMinProbeSize() const;
		void ProbeSent(int64_t now_ms, size_t bytes);

	private:
		struct ProbeCluster
		{
			PacedPacketInfo pace_info;
			int sent_probes { 0 };
			int sent_bytes { 0 };
			int64_t time_created_ms { -1 };
			int64_t time_started_ms { -1 };
			int retries { 0 };
		};

	private:
		// When the bytes sent so far would have been sent at the cluster's rate.
		static int64_t GetNextProbeTime(const ProbeCluster& cluster);

	private:
		ProbingState probing_state_ { ProbingState::kDisabled };
		std::queue<ProbeCluster> clusters_;
		int64_t next_probe_time_ms_ { -1 };
		int total_probe_count_ { 0 };
		int total_failed_probe_count_ { 0 };
		BitrateProberConfig config_;
	};
} // namespace webrtc
