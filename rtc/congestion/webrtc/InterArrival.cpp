// Groups packets by send timestamp and reports deltas between consecutive closed groups.
// ComputeDeltas drives everything. On each call it starts the first group, drops a reordered
// packet, closes the current group and compares it with the previous one, or extends the current
// group. PacketInOrder, NewTimestampGroup and BelongsToBurst are the tests it consults. Reset
// clears both groups and the reorder count when the arrival clock jumps or reordering persists.
#define QV_CLASS "webrtc::InterArrival"

#include "rtc/congestion/webrtc/InterArrival.hpp"

#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// Wrap-aware: whether `a` is newer than or equal to `b`; at exactly half the
		// range the numerically larger one is newer.
		bool IsNewerOrEqualTimestamp(uint32_t a, uint32_t b)
		{
			// Unsigned subtraction wraps, so diff is the forward distance from b to a modulo 2^32.
			// For example, a=5 and b=0xFFFFFFF0 give diff 21, so a counts as newer even though it
			// is smaller.
			const uint32_t diff = a - b;

			if (diff == 0x80000000u)
			{
				return a > b;
			}

			// A forward distance under half the range means a is ahead; a==b gives 0, so equal
			// counts as newer.
			return diff < 0x80000000u;
		}

		uint32_t LatestTimestamp(uint32_t a, uint32_t b)
		{
			return IsNewerOrEqualTimestamp(a, b) ? a : b;
		}
	} // namespace

	InterArrival::InterArrival(
		uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff, bool enable_burst_grouping)
			: timestamp_group_length_ticks_(timestamp_group_length_ticks),
				timestamp_to_ms_coeff_(timestamp_to_ms_coeff), burst_grouping_(enable_burst_grouping)
	{
	}

	bool InterArrival::ComputeDeltas(
		uint32_t timestamp, int64_t arrival_time_ms, int64_t system_time_ms, size_t packet_size,
		uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms, int32_t* packet_size_delta)
	{
		// A null output pointer fails the call before any state changes.
		if (!timestamp_delta)
		{
			LogError("timestamp_delta is null");

			return false;
		}
		if (!arrival_time_delta_ms)
		{
			LogError("arrival_time_delta_ms is null");

			return false;
		}
		if (!packet_size_delta)
		{
			LogError("packet_size_delta is null");

			return false;
		}
		if (arrival_time_ms < 0)
		{
			LogWarnTag(bwe, "invalid arrival time %lli", static_cast<long long>(arrival_time_ms));

			return false;
		}

		bool calculatedDeltas { false };

		// The first packet ever, or the first after Reset, opens a group; it then falls through to
		// record its size and arrival.
		if (this->current_timestamp_group_.IsFirstPacket())
		{
			this->current_timestamp_group_.timestamp = timestamp;
			this->current_timestamp_group_.first_timestamp = timestamp;
			this->current_timestamp_group_.first_arrival_ms = arrival_time_ms;
		}
		else if (!PacketInOrder(timestamp))
		{
			// A reordered packet is dropped entirely: its size is added to no group.
			return false;
		}
		else if (NewTimestampGroup(arrival_time_ms, timestamp))
		{
			// On the first close, the previous group's complete_time_ms is still -1, so no deltas
			// are made, but the groups still shift.
			if (this->prev_timestamp_group_.complete_time_ms >= 0)
			{
				*timestamp_delta =
					this->current_timestamp_group_.timestamp - this->prev_timestamp_group_.timestamp;
				*arrival_time_delta_ms = this->current_timestamp_group_.complete_time_ms -
																 this->prev_timestamp_group_.complete_time_ms;

				const int64_t systemTimeDeltaMs = this->current_timestamp_group_.last_system_time_ms -
																					this->prev_timestamp_group_.last_system_time_ms;

				// If arrival time ran 3000 ms or more ahead of system time between the groups, the
				// receive clock is taken to have jumped. For example, an arrival delta of 3500 and
				// a system delta of 400 give 3100, which resets.
				if (*arrival_time_delta_ms - systemTimeDeltaMs >= kArrivalTimeOffsetThresholdMs)
				{
					LogWarnTag(
						bwe, "the arrival time clock offset has changed (diff = %llims, resetting",
						static_cast<long long>(*arrival_time_delta_ms - systemTimeDeltaMs));
					Reset();

					return false;
				}

				if (*arrival_time_delta_ms < 0)
				{
					// The group arrived before its predecessor: reordered between the socket
					// and the estimator.
					++this->num_consecutive_reordered_packets_;

					// The counter clears only on a good group or on Reset, so three reordered
					// groups in a row reset.
					if (this->num_consecutive_reordered_packets_ >= kReorderedResetThreshold)
					{
						LogWarnTag(
							bwe,
							"packets are being reordered on the path from the socket to the bandwidth estimator. "
							"Ignoring this packet for bandwidth estimation, resetting");
						Reset();
					}

					// Returning here leaves the current group open and does not add this packet.
					return false;
				}

				// Sizes are cast to int32_t before the subtraction, so a smaller group gives a
				// negative delta.
				this->num_consecutive_reordered_packets_ = 0;
				*packet_size_delta = static_cast<int32_t>(this->current_timestamp_group_.size) -
														 static_cast<int32_t>(this->prev_timestamp_group_.size);
				calculatedDeltas = true;
			}

			// Copy the closed group before reusing the current one, since its fields are
			// overwritten next.
			this->prev_timestamp_group_ = this->current_timestamp_group_;
			// The new group starts with this packet.
			this->current_timestamp_group_.first_timestamp = timestamp;
			this->current_timestamp_group_.timestamp = timestamp;
			this->current_timestamp_group_.first_arrival_ms = arrival_time_ms;
			this->current_timestamp_group_.size = 0u;
		}
		else
		{
			// Same group: keep its newest timestamp, wrap-aware, so a packet sent earlier cannot
			// move it back.
			this->current_timestamp_group_.timestamp =
				LatestTimestamp(this->current_timestamp_group_.timestamp, timestamp);
		}

		// Each accepted packet updates complete_time_ms, so a group's completion time is the
		// arrival of its last packet.
		this->current_timestamp_group_.size += packet_size;
		this->current_timestamp_group_.complete_time_ms = arrival_time_ms;
		this->current_timestamp_group_.last_system_time_ms = system_time_ms;

		return calculatedDeltas;
	}

	void InterArrival::Reset()
	{
		this->num_consecutive_reordered_packets_ = 0;
		this->current_timestamp_group_ = TimestampGroup();
		this->prev_timestamp_group_ = TimestampGroup();
	}

	bool InterArrival::PacketInOrder(uint32_t timestamp) const
	{
		if (this->current_timestamp_group_.IsFirstPacket())
		{
			return true;
		}

		// Older than the group's first timestamp means reordered.
		return IsNewerOrEqualTimestamp(timestamp, this->current_timestamp_group_.first_timestamp);
	}

	bool InterArrival::NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const
	{
		if (this->current_timestamp_group_.IsFirstPacket())
		{
			return false;
		}
		if (BelongsToBurst(arrival_time_ms, timestamp))
		{
			return false;
		}

		// The wrapped distance from the group's first timestamp is used. With
		// kTimestampGroupLengthTicks, a packet sent more than 335544 ticks after the group's first
		// one opens a new group.
		const uint32_t timestampDiff = timestamp - this->current_timestamp_group_.first_timestamp;

		return timestampDiff > this->timestamp_group_length_ticks_;
	}

	bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const
	{
		if (!this->burst_grouping_)
		{
			return false;
		}
		if (this->current_timestamp_group_.complete_time_ms < 0)
		{
			LogError(
				"current_timestamp_group_.complete_time_ms < 0 "
				"[current_timestamp_group_.complete_time_ms:%lli]",
				static_cast<long long>(this->current_timestamp_group_.complete_time_ms));

			return false;
		}

		const int64_t arrivalTimeDeltaMs =
			arrival_time_ms - this->current_timestamp_group_.complete_time_ms;
		const uint32_t timestampDiff = timestamp - this->current_timestamp_group_.timestamp;
		// The send gap since the group's newest packet, converted to ms; adding 0.5 before
		// truncation rounds it to nearest.
		const auto tsDeltaMs =
			static_cast<int64_t>(this->timestamp_to_ms_coeff_ * static_cast<double>(timestampDiff) + 0.5);

		// The same send millisecond means the same burst, whatever the arrival gap.
		if (tsDeltaMs == 0)
		{
			return true;
		}

		const auto propagationDeltaMs = static_cast<int32_t>(arrivalTimeDeltaMs - tsDeltaMs);

		// A packet that arrived sooner after the last than its send gap implies, and within 5 ms,
		// joins while the group spans under 100 ms. For example, a 4 ms send gap, a 2 ms arrival
		// gap and 30 ms since the group's first arrival mean it joins.
		if (propagationDeltaMs < 0 && arrivalTimeDeltaMs <= kBurstDeltaThresholdMs)
		{
			return arrival_time_ms - this->current_timestamp_group_.first_arrival_ms <
						 kMaxBurstDurationMs;
		}

		return false;
	}
} // namespace webrtc
