#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"

namespace webrtc
{
	// One packet of the send-time history: registered, then sent, then
	// (perhaps) reported by transport-wide feedback.
	struct PacketFeedback
	{
		// What a feedback reports: an arrival time (-1: not received) and a number.
		PacketFeedback(int64_t arrivalTimeMs, uint16_t sequenceNumber)
				: arrival_time_ms(arrivalTimeMs), sequence_number(sequenceNumber)
		{
		}

		// A packet registered before it is sent.
		PacketFeedback(
			int64_t creationTimeMs, uint16_t sequenceNumber, size_t payloadSize, uint16_t localNetId,
			uint16_t remoteNetId, const PacedPacketInfo& pacingInfo)
				: creation_time_ms(creationTimeMs), sequence_number(sequenceNumber),
					payload_size(payloadSize), local_net_id(localNetId), remote_net_id(remoteNetId),
					pacing_info(pacingInfo)
		{
		}

		bool operator==(const PacketFeedback& rhs) const
		{
			return this->arrival_time_ms == rhs.arrival_time_ms &&
						 this->send_time_ms == rhs.send_time_ms &&
						 this->sequence_number == rhs.sequence_number &&
						 this->payload_size == rhs.payload_size && this->pacing_info == rhs.pacing_info;
		}

		int64_t creation_time_ms { -1 };
		// -1: not received.
		int64_t arrival_time_ms { -1 };
		// -1: not sent yet.
		int64_t send_time_ms { -1 };
		uint16_t sequence_number;
		// The number unwrapped to 64 bits.
		int64_t long_sequence_number { 0 };
		// The packet's bytes plus any per-packet overhead.
		size_t payload_size { 0u };
		// Bytes sent outside feedback, attributed to this packet.
		size_t unacknowledged_data { 0u };
		uint16_t local_net_id { 0u };
		uint16_t remote_net_id { 0u };
		PacedPacketInfo pacing_info;
		std::optional<uint32_t> ssrc { 0u };
		uint16_t rtp_sequence_number { 0u };
	};
} // namespace webrtc
