// Runs the prober's state machine. CreateProbeCluster queues a cluster and activates probing. The
// pacer then polls TimeUntilNextProbe and CurrentCluster, sends about RecommendedMinProbeSize
// bytes, and reports them through ProbeSent. ProbeSent advances the next probe time and pops the
// front cluster once that cluster has both its minimum bytes and its minimum probes. An emptied
// queue suspends probing, and a disabled prober rejects new clusters until SetEnabled(true).
#define QV_CLASS "webrtc::BitrateProber"

#include "rtc/congestion/webrtc/BitrateProber.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace webrtc
{
	BitrateProber::BitrateProber(const WebRtcKeyValueConfig* key_value_config)
			: config_(key_value_config)
	{
		// The member starts as kDisabled, so this moves a new prober to kInactive.
		SetEnabled(true);
	}

	void BitrateProber::SetEnabled(bool enable)
	{
		if (!enable)
		{
			this->probing_state_ = ProbingState::kDisabled;

			LogDebugTag(bwe, "Bandwidth probing disabled");

			return;
		}

		// Enabling only lifts the disabled state; an active or suspended prober keeps its state.
		if (this->probing_state_ == ProbingState::kDisabled)
		{
			this->probing_state_ = ProbingState::kInactive;

			LogDebugTag(bwe, "Bandwidth probing enabled, set to inactive");
		}
	}

	void BitrateProber::OnIncomingPacket(size_t packet_size)
	{
		// The threshold is the smaller of the recommended burst and 200 bytes. For example, a
		// 1,000,000 bps cluster with a 1 ms delta recommends 250 bytes, so 200 applies.
		if (
			this->probing_state_ == ProbingState::kInactive && !this->clusters_.empty() &&
			packet_size >= std::min(RecommendedMinProbeSize(), kMinProbePacketSize))
		{
			// A negative next time makes TimeUntilNextProbe return 0, so the first probe goes out
			// at once.
			this->next_probe_time_ms_ = -1;
			this->probing_state_ = ProbingState::kActive;
		}
	}

	void BitrateProber::CreateProbeCluster(int bitrate_bps, int64_t now_ms, int cluster_id)
	{
		if (this->probing_state_ == ProbingState::kDisabled)
		{
			LogError("probing disabled");

			return;
		}
		if (bitrate_bps <= 0)
		{
			LogError("bitrate must be > 0");

			return;
		}

		// Clusters are dropped only here, when a later one is created, and each dropped cluster
		// counts as a failed probe.
		this->total_probe_count_++;

		// Clusters are queued in creation order, so only the front needs checking each time round.
		while (!this->clusters_.empty() &&
					 now_ms - this->clusters_.front().time_created_ms > kProbeClusterTimeoutMs)
		{
			this->clusters_.pop();
			this->total_failed_probe_count_++;
		}

		ProbeCluster cluster;

		cluster.time_created_ms = now_ms;
		cluster.pace_info.probe_cluster_min_probes = this->config_.min_probe_packets_sent;
		// The minimum bytes are rate × min_probe_duration / 8000, computed in 64 bits. For
		// example, 1,000,000 bps over 15 ms gives 1875 bytes; a negative result is rejected below.
		cluster.pace_info.probe_cluster_min_bytes =
			static_cast<int32_t>(int64_t { bitrate_bps } * this->config_.min_probe_duration->ms() / 8000);
		cluster.pace_info.send_bitrate_bps = bitrate_bps;
		cluster.pace_info.probe_cluster_id = cluster_id;

		if (cluster.pace_info.probe_cluster_min_bytes < 0)
		{
			LogError("cluster min bytes must be >= 0");

			return;
		}

		this->clusters_.push(cluster);

		// Probing starts at once, without waiting for a media packet.
		if (this->probing_state_ != ProbingState::kActive)
		{
			this->probing_state_ = ProbingState::kActive;
			this->next_probe_time_ms_ = -1;
		}
	}

	int BitrateProber::TimeUntilNextProbe(int64_t now_ms)
	{
		if (this->probing_state_ != ProbingState::kActive || this->clusters_.empty())
		{
			return -1;
		}

		if (this->next_probe_time_ms_ < 0)
		{
			return 0;
		}

		// Negative means the probe is already overdue.
		const auto time_until_probe_ms = static_cast<int32_t>(this->next_probe_time_ms_ - now_ms);

		// Too late: a burst sent now would not be at the cluster's rate.
		if (time_until_probe_ms < -this->config_.max_probe_delay->ms())
		{
			LogWarnTag(
				bwe, "probe delay too high [next_ms:%lli, now_ms:%lli]",
				static_cast<long long>(this->next_probe_time_ms_), static_cast<long long>(now_ms));

			return -1;
		}

		// An overdue probe within the allowed delay is sent now. With next = 100 and max delay 3,
		// now = 102 returns 0, while now = 104 gives -4 < -3 and returns -1.
		return std::max(time_until_probe_ms, 0);
	}

	std::optional<PacedPacketInfo> BitrateProber::CurrentCluster() const
	{
		if (this->clusters_.empty() || this->probing_state_ != ProbingState::kActive)
		{
			return std::nullopt;
		}

		return this->clusters_.front().pace_info;
	}

	size_t BitrateProber::RecommendedMinProbeSize() const
	{
		if (this->clusters_.empty())
		{
			return 0u;
		}

		// Two probe deltas' worth of bytes at the cluster's rate.
		return static_cast<size_t>(
			int64_t { this->clusters_.front().pace_info.send_bitrate_bps } *
			this->config_.min_probe_delta->ms() * 2 / 8000);
	}

	void BitrateProber::ProbeSent(int64_t now_ms, size_t bytes)
	{
		if (this->probing_state_ != ProbingState::kActive)
		{
			LogError("probing not active");

			return;
		}
		if (bytes == 0u)
		{
			LogError("bytes must be > 0");

			return;
		}
		if (this->clusters_.empty())
		{
			return;
		}

		// The pointer is not used after the pop below.
		ProbeCluster* cluster = &this->clusters_.front();

		// The first probe stamps the start time that GetNextProbeTime measures from.
		if (cluster->sent_probes == 0)
		{
			if (cluster->time_started_ms != -1)
			{
				LogError("cluster started time must be -1");

				return;
			}

			cluster->time_started_ms = now_ms;
		}

		cluster->sent_bytes += static_cast<int>(bytes);
		cluster->sent_probes += 1;
		this->next_probe_time_ms_ = GetNextProbeTime(*cluster);

		// A cluster must meet both minimums; enough bytes in too few probes keeps it queued.
		if (
			cluster->sent_bytes >= cluster->pace_info.probe_cluster_min_bytes &&
			cluster->sent_probes >= cluster->pace_info.probe_cluster_min_probes)
		{
			this->clusters_.pop();
		}

		// Suspended rather than inactive; the next CreateProbeCluster reactivates probing.
		if (this->clusters_.empty())
		{
			this->probing_state_ = ProbingState::kSuspended;
		}
	}

	// Example: started at 1000 ms with 1875 bytes sent at 1,000,000 bps gives (15,000,000 +
	// 500,000) / 1,000,000 = 15, so the next probe is due at 1015 ms.
	int64_t BitrateProber::GetNextProbeTime(const ProbeCluster& cluster)
	{
		AssertThrow(
			cluster.pace_info.send_bitrate_bps > 0, "cluster.pace_info.send_bitrate_bps must be > 0");
		// ProbeSent therefore needs a positive now_ms; a start time of 0 throws here.
		AssertThrow(cluster.time_started_ms > 0, "cluster.time_started_ms must be > 0");

		// Rounded to the nearest millisecond.
		return cluster.time_started_ms +
					 (int64_t { cluster.sent_bytes } * 8000 + cluster.pace_info.send_bitrate_bps / 2) /
						 cluster.pace_info.send_bitrate_bps;
	}
} // namespace webrtc
