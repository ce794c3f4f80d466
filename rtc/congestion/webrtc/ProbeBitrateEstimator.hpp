#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// The rate a probe cluster reached, from the feedback of its packets.
	class ProbeBitrateEstimator
	{
	public:
		// A cluster is forgotten this long after its last received packet.
		static constexpr TimeDelta kMaxClusterHistory { TimeDelta::Seconds(1) };
		// The share of a cluster's packets and bytes that must arrive.
		static constexpr double kMinReceivedProbesRatio { 0.80 };
		static constexpr double kMinReceivedBytesRatio { 0.80 };
		static constexpr TimeDelta kMaxProbeInterval { TimeDelta::Seconds(1) };
		// A receive rate this much above the send rate is implausible.
		static constexpr double kMaxValidRatio { 2.0 };
		// A receive rate below this share of the send rate means the probe
		// saturated the link; the estimate is then a little under it.
		static constexpr float kMinRatioForUnsaturatedLink { 0.9f };
		static constexpr float kTargetUtilizationFraction { 0.95f };

	public:
		ProbeBitrateEstimator() = default;

	public:
		// The estimate this packet completed, if any.
		std::optional<DataRate> HandleProbeAndEstimateBitrate(const PacketResult& packet_feedback);
		std::optional<DataRate> FetchAndResetLastEstimatedBitrate();
		std::optional<DataRate> last_estimate() const { return this->last_estimate_; }
		// Drops the clusters whose last packet arrived more than 1 s before `timestamp`.
		void EraseOldClusters(Timestamp timestamp);

	private:
		struct AggregatedCluster
		{
			int32_t num_probes { 0 };
			Timestamp first_send { Timestamp::PlusInfinity() };
			Timestamp last_send { Timestamp::MinusInfinity() };
			Timestamp first_receive { Timestamp::PlusInfinity() };
			Timestamp last_receive { Timestamp::MinusInfinity() };
			DataSize size_last_send { DataSize::Zero() };
			DataSize size_first_receive { DataSize::Zero() };
			DataSize size_total { DataSize::Zero() };
		};

	private:
		std::map<int32_t, AggregatedCluster> clusters_;
		std::optional<DataRate> estimated_data_rate_;
		std::optional<DataRate> last_estimate_;
	};
} // namespace webrtc
