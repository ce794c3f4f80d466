// Estimates incoming bandwidth from the 24-bit absolute send time of packets and reports it to an
// observer. Each packet updates a windowed incoming-rate meter and a per-SSRC last-seen map. Large
// packets may also join a probe list, whose clusters seed or raise the estimate quickly. Send and
// arrival deltas from the inter-arrival grouper feed the overuse estimator and then the detector.
// The detector's verdict and the measured rate drive remote_rate_, whose result is reported when
// due. The grouper and estimator are recreated whenever no stream remains.
#define QV_CLASS "webrtc::RemoteBitrateEstimatorAbsSendTime"

#include "rtc/congestion/webrtc/RemoteBitrateEstimatorAbsSendTime.hpp"

#include <algorithm>
#include <cmath>

#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// Returns the SSRCs in ascending order, as std::map keeps them.
		std::vector<uint32_t> Keys(const std::map<uint32_t, int64_t>& map)
		{
			std::vector<uint32_t> keys;

			keys.reserve(map.size());

			for (const auto& [key, value] : map)
			{
				keys.push_back(key);
			}

			return keys;
		}
	} // namespace

	// Divides mean packet size by mean send spacing, valid only after AddCluster turned the sums
	// into means. For example, 1200 bytes every 2 ms gives 1200 × 8 × 1000 / 2 = 4800000 bps.
	int Cluster::GetSendBitrateBps() const
	{
		AssertThrow(this->send_mean_ms > 0.0f, "cluster without a send mean");

		return static_cast<int>(static_cast<float>(this->mean_size * 8u * 1000u) / this->send_mean_ms);
	}

	// Same computation, using the mean arrival spacing instead.
	int Cluster::GetRecvBitrateBps() const
	{
		AssertThrow(this->recv_mean_ms > 0.0f, "cluster without a receive mean");

		return static_cast<int>(static_cast<float>(this->mean_size * 8u * 1000u) / this->recv_mean_ms);
	}

	RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(
		RemoteBitrateObserver* observer)
			: observer_(observer), detector_(&this->field_trials_),
				incoming_bitrate_(kBitrateWindowMs, 8000), remote_rate_(&this->field_trials_)
	{
		LogDebugTag(bwe, "RemoteBitrateEstimatorAbsSendTime: Instantiating.");
	}

	void RemoteBitrateEstimatorAbsSendTime::IncomingPacket(
		int64_t arrival_time_ms, size_t payload_size, const RTC::RTP::Packet& packet,
		uint32_t send_time_24bits)
	{
		// Only the SSRC is taken from the packet; the send time arrives separately.
		IncomingPacketInfo(arrival_time_ms, send_time_24bits, payload_size, packet.GetSsrc());
	}

	// A later packet of this stream adds it back.
	void RemoteBitrateEstimatorAbsSendTime::RemoveStream(uint32_t ssrc)
	{
		this->ssrcs_.erase(ssrc);
	}

	// With no stream left, this returns true with a bitrate of 0.
	bool RemoteBitrateEstimatorAbsSendTime::LatestEstimate(
		std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const
	{
		if (!this->remote_rate_.ValidEstimate())
		{
			return false;
		}

		*ssrcs = Keys(this->ssrcs_);
		*bitrate_bps =
			this->ssrcs_.empty() ? 0u : static_cast<uint32_t>(this->remote_rate_.LatestEstimate().bps());

		return true;
	}

	void RemoteBitrateEstimatorAbsSendTime::SetMinBitrate(int32_t min_bitrate_bps)
	{
		this->remote_rate_.SetMinBitrate(DataRate::BitsPerSec(min_bitrate_bps));
	}

	// A packet joins the current cluster when its send delta lies within 2.5 ms of the cluster's
	// running mean; the sum is divided by count here because AddCluster has not yet averaged it.
	// For example, a sum of 10 over 4 packets is a 2.5 ms mean, so a 4 ms delta (off by 1.5)
	// joins.
	bool RemoteBitrateEstimatorAbsSendTime::IsWithinClusterBounds(
		int send_delta_ms, const Cluster& cluster_aggregate)
	{
		if (cluster_aggregate.count == 0)
		{
			return true;
		}

		const float clusterMean =
			cluster_aggregate.send_mean_ms / static_cast<float>(cluster_aggregate.count);

		return std::fabs(static_cast<float>(send_delta_ms) - clusterMean) < 2.5f;
	}

	// Turns the running sums into per-packet means, then stores a copy. Callers pass only clusters
	// with at least kMinClusterSize packets and positive spacing.
	void RemoteBitrateEstimatorAbsSendTime::AddCluster(std::list<Cluster>* clusters, Cluster* cluster)
	{
		cluster->send_mean_ms /= static_cast<float>(cluster->count);
		cluster->recv_mean_ms /= static_cast<float>(cluster->count);
		cluster->mean_size /= static_cast<size_t>(cluster->count);
		clusters->push_back(*cluster);
	}

	void RemoteBitrateEstimatorAbsSendTime::IncomingPacketInfo(
		int64_t arrival_time_ms, uint32_t send_time_24bits, size_t payload_size, uint32_t ssrc)
	{
		// The field has only 24 bits, so a larger value cannot come from it.
		if (send_time_24bits >= (1u << 24))
		{
			LogError("invalid sendTime24bits value");

			return;
		}

		// Stream timeouts, probing age and update pacing use the loop clock, while rates use the
		// packet's arrival time.
		const auto nowMs = static_cast<int64_t>(DepLibUV::NowMs());

		// A silence longer than the window restarts the bitrate measurement.
		if (this->incoming_bitrate_.Rate(arrival_time_ms))
		{
			this->incoming_bitrate_initialized_ = true;
		}
		else if (this->incoming_bitrate_initialized_)
		{
			// After the reset the meter is uninitialized again, so the Update below restarts the
			// window at this packet.
			this->incoming_bitrate_.Reset();
			this->incoming_bitrate_initialized_ = false;
		}

		this->incoming_bitrate_.Update(payload_size, arrival_time_ms);

		// A value of -1 means no packet has been seen yet.
		if (this->first_packet_time_ms_ == -1)
		{
			this->first_packet_time_ms_ = nowMs;
		}

		// With no stream known, as before the first packet, this also creates inter_arrival_ and
		// estimator_ before their use below.
		TimeoutStreams(nowMs);
		// The timestamp is recorded after timing out, so a stream is never dropped on its own
		// packet.
		this->ssrcs_[ssrc] = nowMs;

		// Shifted so that differences of the 24-bit 6.18 fixed-point value wrap as
		// 32-bit numbers.
		const uint32_t timestamp = send_time_24bits << 8;
		bool updateEstimate { false };

		// Packets larger than kMinProbePacketSize count as probes while there is no valid
		// estimate, or within the initial probing interval after the first packet.
		if (
			payload_size > kMinProbePacketSize &&
			(!this->remote_rate_.ValidEstimate() ||
			 nowMs - this->first_packet_time_ms_ < kInitialProbingIntervalMs))
		{
			// Stores the send time converted to ms from the shifted timestamp, together with the
			// arrival time and size.
			this->probes_.push_back(
				{ static_cast<int64_t>(static_cast<double>(timestamp) * InterArrival::kTimestampToMs),
					arrival_time_ms, payload_size });

			updateEstimate = ProcessClusters(nowMs) == ProbeResult::kBitrateUpdated;
		}

		uint32_t tsDelta { 0u };
		int64_t tDelta { 0 };
		int32_t sizeDelta { 0 };

		// Deltas come only when a timestamp group completes. In 6.18 format a second is 2^18
		// units, and the 8-bit shift makes it 2^26, hence the division by 2^26.
		if (this->inter_arrival_->ComputeDeltas(
					timestamp, arrival_time_ms, nowMs, payload_size, &tsDelta, &tDelta, &sizeDelta))
		{
			const double tsDeltaMs =
				(1000.0 * static_cast<double>(tsDelta)) / static_cast<double>(1u << 26);

			// The estimator receives the detector's previous state before Detect updates it.
			this->estimator_->Update(
				tDelta, tsDeltaMs, sizeDelta, this->detector_.State(), arrival_time_ms);
			this->detector_.Detect(
				this->estimator_->offset(), tsDeltaMs, this->estimator_->num_of_deltas(), arrival_time_ms);
		}

		if (!updateEstimate)
		{
			// Periodic update, or at once when overusing and a reduction is allowed.
			if (
				this->last_update_ms_ == -1 ||
				nowMs - this->last_update_ms_ > this->remote_rate_.GetFeedbackInterval().ms())
			{
				// Triggered by the first update or once the feedback interval has elapsed.
				updateEstimate = true;
			}
			else if (this->detector_.State() == BandwidthUsage::kBwOverusing)
			{
				// While overusing within the interval, update early only if remote_rate_ allows
				// another reduction at the measured rate.
				const auto incomingRate = this->incoming_bitrate_.Rate(arrival_time_ms);

				if (
					incomingRate && this->remote_rate_.TimeToReduceFurther(
														Timestamp::Millis(nowMs), DataRate::BitsPerSec(*incomingRate)))
				{
					updateEstimate = true;
				}
			}
		}

		if (!updateEstimate)
		{
			return;
		}

		std::optional<DataRate> incomingRate;

		if (const auto rate = this->incoming_bitrate_.Rate(arrival_time_ms))
		{
			incomingRate = DataRate::BitsPerSec(*rate);
		}

		const RateControlInput input(this->detector_.State(), incomingRate);
		const DataRate targetBitrate = this->remote_rate_.Update(&input, Timestamp::Millis(nowMs));

		// Nothing is reported and last_update_ms_ stays unchanged, so the next packet tries again.
		if (!this->remote_rate_.ValidEstimate())
		{
			return;
		}

		this->last_update_ms_ = nowMs;
		this->observer_->OnRembServerAvailableBitrate(
			this, Keys(this->ssrcs_), static_cast<uint32_t>(targetBitrate.bps()));
	}

	// Walks the probes in order and splits them wherever a send delta falls outside the current
	// cluster's bounds; the first probe only sets the previous times. Sums accumulate here, and a
	// cluster is kept only if it has enough packets and positive spacing on both sides.
	void RemoteBitrateEstimatorAbsSendTime::ComputeClusters(std::list<Cluster>* clusters) const
	{
		Cluster current;
		int64_t prevSendTime { -1 };
		int64_t prevRecvTime { -1 };

		for (const auto& probe : this->probes_)
		{
			if (prevSendTime >= 0)
			{
				const auto sendDeltaMs = static_cast<int>(probe.send_time_ms - prevSendTime);
				const auto recvDeltaMs = static_cast<int>(probe.recv_time_ms - prevRecvTime);

				if (sendDeltaMs >= 1 && recvDeltaMs >= 1)
				{
					// Counts deltas of at least 1 ms on both sides; FindBestProbe uses this count.
					++current.num_above_min_delta;
				}

				if (!IsWithinClusterBounds(sendDeltaMs, current))
				{
					if (
						current.count >= kMinClusterSize && current.send_mean_ms > 0.0f &&
						current.recv_mean_ms > 0.0f)
					{
						AddCluster(clusters, &current);
					}

					// The probe that broke the bounds starts the new cluster below.
					current = Cluster();
				}

				current.send_mean_ms += static_cast<float>(sendDeltaMs);
				current.recv_mean_ms += static_cast<float>(recvDeltaMs);
				current.mean_size += probe.payload_size;
				++current.count;
			}

			prevSendTime = probe.send_time_ms;
			prevRecvTime = probe.recv_time_ms;
		}

		if (
			current.count >= kMinClusterSize && current.send_mean_ms > 0.0f &&
			current.recv_mean_ms > 0.0f)
		{
			AddCluster(clusters, &current);
		}
	}

	std::list<Cluster>::const_iterator
	RemoteBitrateEstimatorAbsSendTime::FindBestProbe(const std::list<Cluster>& clusters) const
	{
		// Stays at end() when no cluster qualifies.
		int highestProbeBitrateBps { 0 };
		auto bestIt = clusters.end();

		for (auto it = clusters.begin(); it != clusters.end(); ++it)
		{
			if (it->send_mean_ms == 0.0f || it->recv_mean_ms == 0.0f)
			{
				continue;
			}

			// A probe that the path spread out (received slower than sent) or that
			// too few spaced packets carried says nothing about the capacity; the
			// walk stops there.
			if (
				it->num_above_min_delta <= it->count / 2 || it->recv_mean_ms - it->send_mean_ms > 2.0f ||
				it->send_mean_ms - it->recv_mean_ms > 5.0f)
			{
				break;
			}

			// A probe counts at the lower of its sent and received rates.
			const int probeBitrateBps = std::min(it->GetSendBitrateBps(), it->GetRecvBitrateBps());

			if (probeBitrateBps > highestProbeBitrateBps)
			{
				highestProbeBitrateBps = probeBitrateBps;
				bestIt = it;
			}
		}

		return bestIt;
	}

	RemoteBitrateEstimatorAbsSendTime::ProbeResult
	RemoteBitrateEstimatorAbsSendTime::ProcessClusters(int64_t now_ms)
	{
		std::list<Cluster> clusters;

		ComputeClusters(&clusters);

		if (clusters.empty())
		{
			// No cluster yet: keep the newest probes only.
			if (this->probes_.size() >= kMaxProbePackets)
			{
				// Drops the oldest probe so the pending list stays below kMaxProbePackets.
				this->probes_.pop_front();
			}

			return ProbeResult::kNoUpdate;
		}

		if (auto bestIt = FindBestProbe(clusters); bestIt != clusters.end())
		{
			const int probeBitrateBps =
				std::min(bestIt->GetSendBitrateBps(), bestIt->GetRecvBitrateBps());

			// Only a first positive estimate, or one above the current estimate, is applied.
			if (IsBitrateImproving(probeBitrateBps))
			{
				this->remote_rate_.SetEstimate(
					DataRate::BitsPerSec(probeBitrateBps), Timestamp::Millis(now_ms));

				return ProbeResult::kBitrateUpdated;
			}
		}

		// Enough probes seen: stop keeping them.
		if (clusters.size() >= kExpectedNumberOfProbes)
		{
			this->probes_.clear();
		}

		return ProbeResult::kNoUpdate;
	}

	// For example, with a 1 Mbps estimate a 1.2 Mbps probe counts as improving, while a 0.9 Mbps
	// probe does not.
	bool RemoteBitrateEstimatorAbsSendTime::IsBitrateImproving(int probe_bitrate_bps) const
	{
		const bool initialProbe = !this->remote_rate_.ValidEstimate() && probe_bitrate_bps > 0;
		const bool bitrateAboveEstimate = this->remote_rate_.ValidEstimate() &&
																			probe_bitrate_bps > this->remote_rate_.LatestEstimate().bps();

		return initialProbe || bitrateAboveEstimate;
	}

	// Forgets SSRCs not seen for more than kStreamTimeOutMs of loop time.
	void RemoteBitrateEstimatorAbsSendTime::TimeoutStreams(int64_t now_ms)
	{
		for (auto it = this->ssrcs_.begin(); it != this->ssrcs_.end();)
		{
			if (now_ms - it->second > kStreamTimeOutMs)
			{
				it = this->ssrcs_.erase(it);
			}
			else
			{
				++it;
			}
		}

		if (!this->ssrcs_.empty())
		{
			return;
		}

		// No active stream: the next packet starts the grouping and the filter afresh.
		this->inter_arrival_ = std::make_unique<InterArrival>(
			InterArrival::kTimestampGroupLengthTicks, InterArrival::kTimestampToMs, true);
		this->estimator_ = std::make_unique<OveruseEstimator>(OverUseDetectorOptions());
	}
} // namespace webrtc
