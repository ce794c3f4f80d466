#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rtc
{
	// What the socket layer knows about a packet it sent.
	struct PacketInfo
	{
		bool included_in_feedback { false };
		bool included_in_allocation { false };
		int32_t packet_type { 0 };
		int32_t protocol { 0 };
		std::optional<uint16_t> network_id;
		size_t packet_size_bytes { 0u };
		size_t turn_overhead_bytes { 0u };
		size_t ip_overhead_bytes { 0u };
	};

	// One packet that has left: its transport-wide sequence number as id.
	struct SentPacket
	{
		SentPacket() = default;
		SentPacket(int64_t packetId, int64_t sendTimeMs) : packet_id(packetId), send_time_ms(sendTimeMs)
		{
		}
		SentPacket(int64_t packetId, int64_t sendTimeMs, const PacketInfo& packetInfo)
				: packet_id(packetId), send_time_ms(sendTimeMs), info(packetInfo)
		{
		}

		// -1: none.
		int64_t packet_id { -1 };
		int64_t send_time_ms { -1 };
		PacketInfo info;
	};
} // namespace rtc
