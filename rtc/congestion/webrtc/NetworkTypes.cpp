/*
 * Implements the ordering and filtering helpers of the feedback records. Each helper returns a new
 * vector copied from packet_feedbacks and leaves the report as it is.
 */
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

#include <algorithm>

namespace webrtc
{
	bool
	PacketResult::ReceiveTimeOrder::operator()(const PacketResult& lhs, const PacketResult& rhs) const
	{
		// This is a strict weak ordering, as std::sort requires. Records equal in all three keys
		// compare false both ways.
		if (lhs.receive_time != rhs.receive_time)
		{
			return lhs.receive_time < rhs.receive_time;
		}
		if (lhs.sent_packet.send_time != rhs.sent_packet.send_time)
		{
			return lhs.sent_packet.send_time < rhs.sent_packet.send_time;
		}

		return lhs.sent_packet.sequence_number < rhs.sent_packet.sequence_number;
	}

	std::vector<PacketResult> TransportPacketsFeedback::ReceivedWithSendInfo() const
	{
		std::vector<PacketResult> result;

		std::copy_if(
			this->packet_feedbacks.begin(), this->packet_feedbacks.end(), std::back_inserter(result),
			[](const PacketResult& packet) { return packet.receive_time.IsFinite(); });

		return result;
	}

	std::vector<PacketResult> TransportPacketsFeedback::LostWithSendInfo() const
	{
		std::vector<PacketResult> result;

		// Received packets are selected with IsFinite and lost ones with IsPlusInfinity, so a
		// receive time of minus infinity falls in neither list.
		std::copy_if(
			this->packet_feedbacks.begin(), this->packet_feedbacks.end(), std::back_inserter(result),
			[](const PacketResult& packet) { return packet.receive_time.IsPlusInfinity(); });

		return result;
	}

	std::vector<PacketResult> TransportPacketsFeedback::PacketsWithFeedback() const
	{
		// Returns every record, received or lost, in report order.
		return this->packet_feedbacks;
	}

	std::vector<PacketResult> TransportPacketsFeedback::SortedByReceiveTime() const
	{
		std::vector<PacketResult> result = ReceivedWithSendInfo();

		// std::sort is not stable; the sequence-number tiebreak still makes the order
		// deterministic for distinct sequence numbers.
		std::sort(result.begin(), result.end(), PacketResult::ReceiveTimeOrder());

		return result;
	}
} // namespace webrtc
