// Estimates the rate a probe cluster reached from the feedback for its packets. Each packet's
// result is folded into an aggregate in clusters_, keyed by its probe cluster id. Once enough of
// the cluster's packets and bytes have arrived, a send rate and a receive rate are computed over
// the cluster and combined into one estimate, which is returned and stored.
// FetchAndResetLastEstimatedBitrate hands the stored estimate out once, while last_estimate_ keeps
// it. Clusters whose last packet arrived more than 1 s before the current feedback are pruned on
// every call.
#define QV_CLASS "webrtc::ProbeBitrateEstimator"

#include "rtc/congestion/webrtc/ProbeBitrateEstimator.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace webrtc
{
	std::optional<DataRate>
	ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(const PacketResult& packet_feedback)
	{
		const int32_t cluster_id = packet_feedback.sent_packet.pacing_info.probe_cluster_id;

		if (cluster_id == PacedPacketInfo::kNotAProbe)
		{
			LogError("cluster_id == kNotAProbe");

			return std::nullopt;
		}

		// Pruning comes before the lookup, so an expired cluster id that is seen again starts a
		// new aggregate.
		EraseOldClusters(packet_feedback.receive_time);

		// operator[] creates a missing cluster with infinite bounds, so its first packet sets all
		// four send and receive bounds.
		AggregatedCluster* cluster = &this->clusters_[cluster_id];
		const SentPacket& sent = packet_feedback.sent_packet;

		if (sent.send_time < cluster->first_send)
		{
			cluster->first_send = sent.send_time;
		}
		if (sent.send_time > cluster->last_send)
		{
			cluster->last_send = sent.send_time;
			// Only a strictly later send time replaces the size, so on a tie the earlier packet's
			// size is kept.
			cluster->size_last_send = sent.size;
		}
		if (packet_feedback.receive_time < cluster->first_receive)
		{
			cluster->first_receive = packet_feedback.receive_time;
			cluster->size_first_receive = sent.size;
		}
		if (packet_feedback.receive_time > cluster->last_receive)
		{
			cluster->last_receive = packet_feedback.receive_time;
		}

		cluster->size_total += sent.size;
		cluster->num_probes += 1;

		// These checks come after aggregation, so the packet is counted even when no estimate is
		// returned.
		if (sent.pacing_info.probe_cluster_min_probes <= 0)
		{
			LogError("probe_cluster_min_probes must be > 0");

			return std::nullopt;
		}
		if (sent.pacing_info.probe_cluster_min_bytes <= 0)
		{
			LogError("probe_cluster_min_bytes must be > 0");

			return std::nullopt;
		}

		// The product is truncated: min_probes 5 gives 4, and 6 also gives 4 (from 4.8). min_bytes
		// 1000 gives 800 bytes.
		const auto min_probes =
			static_cast<int32_t>(sent.pacing_info.probe_cluster_min_probes * kMinReceivedProbesRatio);
		const DataSize min_size =
			DataSize::Bytes(sent.pacing_info.probe_cluster_min_bytes) * kMinReceivedBytesRatio;

		if (cluster->num_probes < min_probes || cluster->size_total < min_size)
		{
			return std::nullopt;
		}

		const TimeDelta send_interval = cluster->last_send - cluster->first_send;
		const TimeDelta receive_interval = cluster->last_receive - cluster->first_receive;

		// A cluster with a single packet has zero-length intervals and is rejected here, as is one
		// spread over more than 1 s.
		if (
			send_interval <= TimeDelta::Zero() || send_interval > kMaxProbeInterval ||
			receive_interval <= TimeDelta::Zero() || receive_interval > kMaxProbeInterval)
		{
			return std::nullopt;
		}

		// The last packet's bytes were sent after the send interval ended, and
		// the first received packet's bytes arrived before the receive interval
		// began: neither belongs to its interval.
		const DataSize send_size = cluster->size_total - cluster->size_last_send;
		// For example, 10000 bytes in total with 1000 sent last over a 10 ms send interval give
		// 9000 bytes / 10 ms = 7.2 Mbps. With 1200 bytes received first over 12 ms, the receive
		// rate is 8800 bytes / 12 ms, about 5.87 Mbps.
		const DataRate send_rate = send_size / send_interval;
		const DataSize receive_size = cluster->size_total - cluster->size_first_receive;
		const DataRate receive_rate = receive_size / receive_interval;
		const double ratio = receive_rate / send_rate;

		// A receive rate over twice the send rate is treated as a measurement error, and nothing
		// is stored.
		if (ratio > kMaxValidRatio)
		{
			return std::nullopt;
		}

		DataRate res = std::min(send_rate, receive_rate);

		// In the example the ratio is about 0.81, below 0.9, so the result is 0.95 x 5.87, about
		// 5.57 Mbps, rather than the smaller of the two rates.
		if (receive_rate < send_rate * static_cast<double>(kMinRatioForUnsaturatedLink))
		{
			res = receive_rate * static_cast<double>(kTargetUtilizationFraction);
		}

		this->estimated_data_rate_ = res;
		this->last_estimate_ = res;

		return res;
	}

	std::optional<DataRate> ProbeBitrateEstimator::FetchAndResetLastEstimatedBitrate()
	{
		const std::optional<DataRate> estimated_data_rate = this->estimated_data_rate_;

		// Later calls return nothing until another cluster completes an estimate.
		this->estimated_data_rate_.reset();

		return estimated_data_rate;
	}

	void ProbeBitrateEstimator::EraseOldClusters(Timestamp timestamp)
	{
		for (auto it = this->clusters_.begin(); it != this->clusters_.end();)
		{
			// Only clusters strictly older than 1 s are dropped; one whose last packet arrived
			// exactly 1 s earlier is kept.
			if (it->second.last_receive + kMaxClusterHistory < timestamp)
			{
				it = this->clusters_.erase(it);
			}
			else
			{
				++it;
			}
		}
	}
} // namespace webrtc
