// Keeps one PacketFeedback per transport sequence number in a map ordered by the unwrapped 64-bit
// number, and tracks the bytes in flight per route. AddNewPacket registers a packet, OnSentPacket
// sets its send time and starts counting its bytes, GetFeedback acknowledges every number up to
// the reported one and drops their bytes, and RemoveOld ages entries out. AddNewPacket,
// OnSentPacket and GetFeedback each move last_unwrapped_, so consecutive numbers must stay within
// half a cycle of each other to unwrap correctly. Bytes enter and leave in_flight_bytes_ only
// through AddPacketBytes and RemovePacketBytes, which use the same test, so the two stay balanced.
#define QV_CLASS "webrtc::SendTimeHistory"

#include "rtc/congestion/webrtc/SendTimeHistory.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace webrtc
{
	SendTimeHistory::SendTimeHistory(int64_t packet_age_limit_ms)
			: packet_age_limit_ms_(packet_age_limit_ms)
	{
	}

	void SendTimeHistory::RemoveOld(int64_t now_ms)
	{
		// The map is ordered by number, not by time, so this stops at the first young entry and
		// relies on creation times rising with the number.
		while (!this->history_.empty() &&
					 now_ms - this->history_.begin()->second.creation_time_ms > this->packet_age_limit_ms_)
		{
			RemovePacketBytes(this->history_.begin()->second);
			this->history_.erase(this->history_.begin());
		}
	}

	void SendTimeHistory::AddNewPacket(PacketFeedback packet)
	{
		const int64_t unwrapped = Unwrap(packet.sequence_number);

		this->last_unwrapped_ = unwrapped;
		packet.long_sequence_number = unwrapped;

		// A number already present keeps its old entry, and its bytes are not counted again.
		const auto [it, inserted] = this->history_.emplace(unwrapped, packet);

		// A negative send time means not yet sent; OnSentPacket counts the bytes later.
		if (!inserted || packet.send_time_ms < 0)
		{
			return;
		}

		AddPacketBytes(it->second);
		this->last_send_time_ms_ = std::max(this->last_send_time_ms_, packet.send_time_ms);
	}

	void SendTimeHistory::AddUntracked(size_t packet_size, int64_t send_time_ms)
	{
		// Out-of-order data is only logged; it is still added to the pending bytes below.
		if (send_time_ms < this->last_send_time_ms_)
		{
			LogWarnTag(bwe, "ignoring untracked data for out of order packet");
		}

		this->pending_untracked_bytes_ += packet_size;
		this->last_untracked_send_time_ms_ = std::max(this->last_untracked_send_time_ms_, send_time_ms);
	}

	SendTimeHistory::Status
	SendTimeHistory::OnSentPacket(uint16_t sequence_number, int64_t send_time_ms)
	{
		const int64_t unwrapped = Unwrap(sequence_number);

		this->last_unwrapped_ = unwrapped;

		auto it = this->history_.find(unwrapped);

		if (it == this->history_.end())
		{
			return Status::NotAdded;
		}

		PacketFeedback& packet = it->second;
		// Only the first send counts the bytes; a repeated send still updates the time and returns
		// Duplicate.
		const bool first_send = packet.send_time_ms < 0;

		packet.send_time_ms = send_time_ms;
		this->last_send_time_ms_ = std::max(this->last_send_time_ms_, send_time_ms);

		if (first_send)
		{
			AddPacketBytes(packet);
		}

		if (this->pending_untracked_bytes_ > 0u)
		{
			if (send_time_ms < this->last_untracked_send_time_ms_)
			{
				LogWarnTag(
					bwe, "appending acknowledged data for out of order packet. (Diff:%lli ms)",
					static_cast<long long>(this->last_untracked_send_time_ms_ - send_time_ms));
			}

			// The bytes gathered by AddUntracked all go to this packet's unacknowledged_data and
			// the pending count restarts at zero.
			packet.unacknowledged_data += this->pending_untracked_bytes_;
			this->pending_untracked_bytes_ = 0u;
		}

		return first_send ? Status::Ok : Status::Duplicate;
	}

	std::optional<PacketFeedback> SendTimeHistory::GetPacket(uint16_t sequence_number) const
	{
		const auto it = this->history_.find(Unwrap(sequence_number));

		if (it == this->history_.end())
		{
			return std::nullopt;
		}

		return it->second;
	}

	bool SendTimeHistory::GetFeedback(PacketFeedback* packet_feedback, bool remove)
	{
		const int64_t acked = Unwrap(packet_feedback->sequence_number);

		this->last_unwrapped_ = acked;

		if (!this->last_acked_sequence_ || *this->last_acked_sequence_ < acked)
		{
			// Everything up to this number is no longer in flight, received or not.
			auto it = this->last_acked_sequence_ ? this->history_.upper_bound(*this->last_acked_sequence_)
																					 : this->history_.begin();
			// The bytes must be removed before last_acked_sequence_ advances, because
			// CountsInFlight only counts numbers above it and would skip them afterwards.
			const auto end = this->history_.upper_bound(acked);

			for (; it != end; ++it)
			{
				RemovePacketBytes(it->second);
			}

			this->last_acked_sequence_ = acked;
		}

		const auto it = this->history_.find(acked);

		if (it == this->history_.end())
		{
			return false;
		}

		const int64_t arrival_time_ms = packet_feedback->arrival_time_ms;

		*packet_feedback = it->second;
		packet_feedback->arrival_time_ms = arrival_time_ms;

		if (remove)
		{
			this->history_.erase(it);
		}

		return true;
	}

	size_t SendTimeHistory::GetOutstandingData(uint16_t local_net_id, uint16_t remote_net_id) const
	{
		const auto it = this->in_flight_bytes_.find({ local_net_id, remote_net_id });

		return it == this->in_flight_bytes_.end() ? 0u : it->second;
	}

	std::optional<int64_t> SendTimeHistory::GetFirstUnackedSendTime() const
	{
		if (!this->last_acked_sequence_)
		{
			return std::nullopt;
		}

		// Reads the entry stored at the last acknowledged number; empty when nothing is
		// acknowledged, when that entry was erased by GetFeedback with remove set, or when it was
		// never sent.
		const auto it = this->history_.find(*this->last_acked_sequence_);

		if (it == this->history_.end() || it->second.send_time_ms < 0)
		{
			return std::nullopt;
		}

		return it->second.send_time_ms;
	}

	// The 16-bit number placed next to the last unwrapped one, forwards or
	// backwards, whichever is nearer (exactly half a cycle counts forwards
	// when the number is higher).
	int64_t SendTimeHistory::Unwrap(uint16_t sequence_number) const
	{
		if (!this->last_unwrapped_)
		{
			return sequence_number;
		}

		const int64_t last = *this->last_unwrapped_;
		const auto last16 = static_cast<uint16_t>(last);
		const auto diff = static_cast<uint16_t>(sequence_number - last16);
		const int64_t delta = int64_t { sequence_number } - int64_t { last16 };
		const bool newer = diff != 0x8000u ? static_cast<int16_t>(diff) > 0 : sequence_number > last16;
		const int64_t result = last + delta;

		if (newer)
		{
			// From last 65535 and number 2: diff is 3, so newer; delta is -65533, result is 2, and
			// adding 0x10000 gives 65538.
			return delta < 0 ? result + 0x10000 : result;
		}

		// From last 65538 and number 65535, result 131071 becomes 65535; from last 2, 65535 minus
		// 0x10000 would be negative, so 65535 is kept.
		if (sequence_number > last16 && result - 0x10000 >= 0)
		{
			return result - 0x10000;
		}

		return result;
	}

	bool SendTimeHistory::CountsInFlight(const PacketFeedback& packet) const
	{
		return packet.send_time_ms >= 0 && packet.payload_size > 0u &&
					 (!this->last_acked_sequence_ ||
						packet.long_sequence_number > *this->last_acked_sequence_);
	}

	void SendTimeHistory::AddPacketBytes(const PacketFeedback& packet)
	{
		if (!CountsInFlight(packet))
		{
			return;
		}

		this->in_flight_bytes_[{ packet.local_net_id, packet.remote_net_id }] += packet.payload_size;
	}

	void SendTimeHistory::RemovePacketBytes(const PacketFeedback& packet)
	{
		if (!CountsInFlight(packet))
		{
			return;
		}

		auto it = this->in_flight_bytes_.find({ packet.local_net_id, packet.remote_net_id });

		if (it == this->in_flight_bytes_.end())
		{
			return;
		}

		// Clamped at zero, and an emptied route is erased, so the map holds only routes with
		// bytes.
		it->second -= std::min(it->second, packet.payload_size);

		if (it->second == 0u)
		{
			this->in_flight_bytes_.erase(it);
		}
	}
} // namespace webrtc
