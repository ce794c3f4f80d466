#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "rtc/congestion/webrtc/PacketFeedback.hpp"

namespace webrtc
{
	// Every packet registered with a transport-wide sequence number, keyed by
	// that number unwrapped, with the bytes in flight kept up to date entry by
	// entry.
	class SendTimeHistory
	{
	public:
		enum class Status : uint8_t
		{
			NotAdded = 0,
			Ok = 1,
			Duplicate = 2
		};

	public:
		explicit SendTimeHistory(int64_t packet_age_limit_ms);

	public:
		// Drops the entries created more than the age limit before now.
		void RemoveOld(int64_t now_ms);
		void AddNewPacket(PacketFeedback packet);
		// Bytes sent without a sequence number; the next sent packet carries them.
		void AddUntracked(size_t packet_size, int64_t send_time_ms);
		Status OnSentPacket(uint16_t sequence_number, int64_t send_time_ms);
		std::optional<PacketFeedback> GetPacket(uint16_t sequence_number) const;
		// Acknowledges everything up to the packet's number and fills the packet
		// from the stored entry, keeping its arrival time. False when the number
		// is unknown.
		bool GetFeedback(PacketFeedback* packet_feedback, bool remove);
		size_t GetOutstandingData(uint16_t local_net_id, uint16_t remote_net_id) const;
		std::optional<int64_t> GetFirstUnackedSendTime() const;

	private:
		using NetworkRoute = std::pair<uint16_t, uint16_t>;

	private:
		int64_t Unwrap(uint16_t sequence_number) const;
		void AddPacketBytes(const PacketFeedback& packet);
		void RemovePacketBytes(const PacketFeedback& packet);
		bool CountsInFlight(const PacketFeedback& packet) const;

	private:
		const int64_t packet_age_limit_ms_;
		size_t pending_untracked_bytes_ { 0u };
		int64_t last_send_time_ms_ { -1 };
		int64_t last_untracked_send_time_ms_ { -1 };
		std::optional<int64_t> last_unwrapped_;
		std::map<int64_t, PacketFeedback> history_;
		std::optional<int64_t> last_acked_sequence_;
		std::map<NetworkRoute, size_t> in_flight_bytes_;
	};
} // namespace webrtc
