/*
 * Declares the REMB receive-side estimator together with Cluster, the aggregate it builds from
 * groups of probe packets. Packets enter through IncomingPacket with their 24-bit abs-send-time.
 * The private helpers keep received probes in probes_, aggregate them into a list of Cluster
 * values, pick one with FindBestProbe and report through ProbeResult whether the estimate moved.
 * ssrcs_ holds the time of the last packet for each SSRC, and remote_rate_ is the AIMD control the
 * estimate comes from.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "rtc/congestion/webrtc/InterArrival.hpp"
#include "rtc/congestion/webrtc/OveruseDetector.hpp"
#include "rtc/congestion/webrtc/OveruseEstimator.hpp"
#include "rtc/congestion/webrtc/RateStatistics.hpp"
#include "rtc/congestion/webrtc/RemoteBitrateEstimator.hpp"
#include "rtc/congestion/webrtc/RemoteBitrateObserver.hpp"

namespace webrtc
{
	// A group of probe packets sent at about the same spacing.
	struct Cluster
	{
		int GetSendBitrateBps() const;
		int GetRecvBitrateBps() const;

		// Zero-initialised, so a default Cluster is an empty aggregate with count 0 that can be
		// filled in place.
		float send_mean_ms { 0.0f };
		float recv_mean_ms { 0.0f };
		size_t mean_size { 0u };
		int count { 0 };
		int num_above_min_delta { 0 };
	};

	// The receive-side estimator of REMB: groups packets by their abs-send-time,
	// filters the delay variation, detects overuse, tracks the incoming bitrate,
	// reads probe clusters at the start of a stream and runs an AIMD rate control.
	class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator
	{
	public:
		explicit RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer);
		// Copying is deleted because the estimator owns its filters through unique_ptr and keeps a
		// borrowed observer pointer.
		RemoteBitrateEstimatorAbsSendTime(const RemoteBitrateEstimatorAbsSendTime&) = delete;
		RemoteBitrateEstimatorAbsSendTime& operator=(const RemoteBitrateEstimatorAbsSendTime&) = delete;
		~RemoteBitrateEstimatorAbsSendTime() override = default;

	public:
		// RemoteBitrateEstimator.
		void IncomingPacket(
			int64_t arrival_time_ms, size_t payload_size, const RTC::RTP::Packet& packet,
			uint32_t send_time_24bits) override;
		void RemoveStream(uint32_t ssrc) override;
		bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
		void SetMinBitrate(int32_t min_bitrate_bps) override;

	private:
		// One received probe packet: its send and receive times in milliseconds and its payload
		// size.
		struct Probe
		{
			int64_t send_time_ms;
			int64_t recv_time_ms;
			size_t payload_size;
		};

		enum class ProbeResult
		{
			kBitrateUpdated,
			kNoUpdate
		};

	private:
		// Being static, these work only on their arguments and never touch the estimator's state.
		static bool IsWithinClusterBounds(int send_delta_ms, const Cluster& cluster_aggregate);
		static void AddCluster(std::list<Cluster>* clusters, Cluster* cluster);

	private:
		void IncomingPacketInfo(
			int64_t arrival_time_ms, uint32_t send_time_24bits, size_t payload_size, uint32_t ssrc);
		void ComputeClusters(std::list<Cluster>* clusters) const;
		std::list<Cluster>::const_iterator FindBestProbe(const std::list<Cluster>& clusters) const;
		ProbeResult ProcessClusters(int64_t now_ms);
		bool IsBitrateImproving(int probe_bitrate_bps) const;
		void TimeoutStreams(int64_t now_ms);

	private:
		// Times are in milliseconds, matching the millisecond arrival times that IncomingPacket
		// takes.
		static constexpr int64_t kStreamTimeOutMs { 2000 };
		static constexpr int64_t kInitialProbingIntervalMs { 2000 };
		static constexpr size_t kMinProbePacketSize { 200u };
		static constexpr int kMinClusterSize { 4 };
		static constexpr size_t kMaxProbePackets { 15u };
		static constexpr int kExpectedNumberOfProbes { 3 };
		static constexpr int kBitrateWindowMs { 1000 };

	private:
		const FieldTrialBasedConfig field_trials_;
		// The pointer is fixed at construction, and the defaulted destructor never deletes it, so
		// the estimator does not own the observer.
		RemoteBitrateObserver* const observer_;
		std::unique_ptr<InterArrival> inter_arrival_;
		std::unique_ptr<OveruseEstimator> estimator_;
		OveruseDetector detector_;
		RateStatistics incoming_bitrate_;
		bool incoming_bitrate_initialized_ { false };
		std::list<Probe> probes_;
		int64_t first_packet_time_ms_ { -1 };
		int64_t last_update_ms_ { -1 };
		// SSRC to the time of its last packet.
		std::map<uint32_t, int64_t> ssrcs_;
		AimdRateControl remote_rate_;
	};
} // namespace webrtc
