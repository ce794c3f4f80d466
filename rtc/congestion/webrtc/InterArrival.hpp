#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// Turns (send timestamp, arrival time, size) samples into deltas between
	// consecutive timestamp groups: runs of packets sent within a short span,
	// widened by a burst rule. Send timestamps are 32-bit values whose
	// differences wrap correctly.
	class InterArrival
	{
	public:
		// 5 ms in abs-send-time ticks (2^-26 s): 5 × 2^26 / 1000, truncated.
		static constexpr uint32_t kTimestampGroupLengthTicks { 335544u };
		// Milliseconds per abs-send-time tick: 1000 / 2^26.
		static constexpr double kTimestampToMs { 1000.0 / static_cast<double>(1u << 26) };

	public:
		InterArrival(
			uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
			bool enable_burst_grouping);

	public:
		// True when a group was closed; the outputs then hold the deltas between
		// the group before it and the closed one.
		bool ComputeDeltas(
			uint32_t timestamp, int64_t arrival_time_ms, int64_t system_time_ms, size_t packet_size,
			uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms, int32_t* packet_size_delta);
		void Reset();
		bool PacketInOrder(uint32_t timestamp) const;
		bool NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const;
		bool BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const;

	private:
		struct TimestampGroup
		{
			bool IsFirstPacket() const { return this->complete_time_ms == -1; }

			uint64_t size { 0u };
			uint32_t first_timestamp { 0u };
			uint32_t timestamp { 0u };
			int64_t first_arrival_ms { -1 };
			int64_t complete_time_ms { -1 };
			int64_t last_system_time_ms { 0 };
		};

	private:
		static constexpr int64_t kBurstDeltaThresholdMs { 5 };
		static constexpr int64_t kMaxBurstDurationMs { 100 };
		static constexpr int64_t kArrivalTimeOffsetThresholdMs { 3000 };
		static constexpr int32_t kReorderedResetThreshold { 3 };

	private:
		uint32_t timestamp_group_length_ticks_;
		TimestampGroup current_timestamp_group_;
		TimestampGroup prev_timestamp_group_;
		double timestamp_to_ms_coeff_;
		bool burst_grouping_;
		int32_t num_consecutive_reordered_packets_ { 0 };
	};
} // namespace webrtc
