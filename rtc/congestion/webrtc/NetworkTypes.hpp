#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

// Plain value records that the send-side transport controller and its network
// controller exchange: events in, a NetworkControlUpdate out.
namespace webrtc
{
	struct StreamsConfig
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		std::optional<bool> requests_alr_probing;
		std::optional<double> pacing_factor;
		std::optional<DataRate> min_total_allocated_bitrate;
		std::optional<DataRate> max_padding_rate;
		std::optional<DataRate> max_total_allocated_bitrate;
	};

	struct TargetRateConstraints
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		std::optional<DataRate> min_data_rate;
		std::optional<DataRate> max_data_rate;
		std::optional<DataRate> starting_rate;
	};

	struct NetworkAvailability
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		bool network_available { false };
	};

	struct NetworkRouteChange
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		TargetRateConstraints constraints;
	};

	struct ProcessInterval
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		std::optional<DataSize> pacer_queue;
	};

	// A receiver-estimated maximum bitrate.
	struct RemoteBitrateReport
	{
		Timestamp receive_time { Timestamp::PlusInfinity() };
		DataRate bandwidth { DataRate::PlusInfinity() };
	};

	struct RoundTripTimeUpdate
	{
		Timestamp receive_time { Timestamp::PlusInfinity() };
		TimeDelta round_trip_time { TimeDelta::PlusInfinity() };
		bool smoothed { false };
	};

	// Loss counted from RTCP receiver reports.
	struct TransportLossReport
	{
		Timestamp receive_time { Timestamp::PlusInfinity() };
		Timestamp start_time { Timestamp::PlusInfinity() };
		Timestamp end_time { Timestamp::PlusInfinity() };
		uint64_t packets_lost_delta { 0u };
		uint64_t packets_received_delta { 0u };
	};

	struct SentPacket
	{
		Timestamp send_time { Timestamp::PlusInfinity() };
		DataSize size { DataSize::Zero() };
		// Bytes sent outside transport-wide feedback, attributed to this packet.
		DataSize prior_unacked_data { DataSize::Zero() };
		PacedPacketInfo pacing_info;
		// The unwrapped transport-wide sequence number.
		int64_t sequence_number;
		// Bytes outstanding after this packet was sent.
		DataSize data_in_flight { DataSize::Zero() };
	};

	struct PacketResult
	{
		// Orders by receive time, then send time, then sequence number.
		struct ReceiveTimeOrder
		{
			bool operator()(const PacketResult& lhs, const PacketResult& rhs) const;
		};

		bool IsReceived() const { return !this->receive_time.IsPlusInfinity(); }

		SentPacket sent_packet;
		// Plus infinity: reported lost.
		Timestamp receive_time { Timestamp::PlusInfinity() };
	};

	// One processed transport-wide feedback report.
	struct TransportPacketsFeedback
	{
		// Received packets (finite receive time), in report order.
		std::vector<PacketResult> ReceivedWithSendInfo() const;
		// Lost packets (receive time plus infinity), in report order.
		std::vector<PacketResult> LostWithSendInfo() const;
		std::vector<PacketResult> PacketsWithFeedback() const;
		// Received packets sorted with PacketResult::ReceiveTimeOrder.
		std::vector<PacketResult> SortedByReceiveTime() const;

		Timestamp feedback_time { Timestamp::PlusInfinity() };
		Timestamp first_unacked_send_time { Timestamp::PlusInfinity() };
		DataSize data_in_flight { DataSize::Zero() };
		DataSize prior_in_flight { DataSize::Zero() };
		std::vector<PacketResult> packet_feedbacks;
		// Arrival times of reported packets without a send record.
		std::vector<Timestamp> sendless_arrival_times;
	};

	// An estimate of the network state from the remote side; carried whole,
	// never produced in this system.
	struct NetworkStateEstimate
	{
		double confidence { NAN };
		Timestamp update_time { Timestamp::MinusInfinity() };
		Timestamp last_receive_time { Timestamp::MinusInfinity() };
		Timestamp last_send_time { Timestamp::MinusInfinity() };
		TimeDelta propagation_delay { TimeDelta::MinusInfinity() };
		DataRate link_capacity { DataRate::MinusInfinity() };
		DataRate link_capacity_lower { DataRate::MinusInfinity() };
		DataRate link_capacity_upper { DataRate::MinusInfinity() };
	};

	// The pacer's budget per time window.
	struct PacingBudget
	{
		DataRate data_rate() const { return this->data_window / this->time_window; }
		DataRate pad_rate() const { return this->pad_window / this->time_window; }

		Timestamp at_time { Timestamp::PlusInfinity() };
		DataSize data_window { DataSize::Zero() };
		TimeDelta time_window { TimeDelta::Seconds(1) };
		DataSize pad_window { DataSize::Zero() };
	};

	struct ProbeClusterConfig
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		DataRate target_data_rate { DataRate::Zero() };
		TimeDelta target_duration { TimeDelta::Zero() };
		int32_t target_probe_count { 0 };
		int32_t id { 0 };
	};

	struct LinkEstimate
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		DataRate bandwidth { DataRate::PlusInfinity() };
		TimeDelta round_trip_time { TimeDelta::PlusInfinity() };
		TimeDelta bwe_period { TimeDelta::PlusInfinity() };
		float loss_rate_ratio { 0.0f };
	};

	struct TargetTransferRate
	{
		Timestamp at_time { Timestamp::PlusInfinity() };
		LinkEstimate network_estimate;
		DataRate target_rate { DataRate::Zero() };
	};

	// What the pacer, the prober and the target-rate observer must do next.
	struct NetworkControlUpdate
	{
		std::optional<DataSize> congestion_window;
		std::optional<PacingBudget> pacer_config;
		std::vector<ProbeClusterConfig> probe_cluster_configs;
		std::optional<TargetTransferRate> target_rate;
	};
} // namespace webrtc
