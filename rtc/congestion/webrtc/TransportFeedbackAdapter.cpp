// Turns outgoing RTP packets and incoming transport-wide RTCP feedback into the congestion
// controller's messages, with send_time_history_ as the shared record. AddPacket registers each
// packet at creation, ProcessSentPacket stamps its send time and reports it with the bytes in
// flight, and ProcessTransportFeedback matches each reported number to its record to pair send and
// receive times. Feedback reference times are mapped onto one local millisecond time line kept
// across calls in current_offset_ms_ and last_base_time_us_. Only packets of the current local and
// remote network ids are reported.
#define QV_CLASS "webrtc::TransportFeedbackAdapter"

#include "rtc/congestion/webrtc/TransportFeedbackAdapter.hpp"

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/congestion/webrtc/FeedbackRtpTransport.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"

namespace webrtc
{
	TransportFeedbackAdapter::TransportFeedbackAdapter()
			: allow_duplicates_(field_trial::IsEnabled("WebRTC-TransportFeedbackAdapter-AllowDuplicates"))
	{
	}

	void TransportFeedbackAdapter::AddPacket(
		const RtpPacketSendInfo& packet_info, size_t overhead_bytes, Timestamp creation_time)
	{
		// Microseconds rounded half up to milliseconds: 1500 us gives 2 ms, 1499 us gives 1 ms.
		const int64_t creation_time_ms = (creation_time.us() + 500) / 1000;
		PacketFeedback packet(
			creation_time_ms, packet_info.transport_sequence_number, packet_info.length + overhead_bytes,
			this->local_net_id_, this->remote_net_id_, packet_info.pacing_info);

		if (packet_info.has_rtp_sequence_number)
		{
			packet.ssrc = packet_info.ssrc;
			packet.rtp_sequence_number = packet_info.rtp_sequence_number;
		}

		// Ageing runs before the add, measured against the new packet's creation time.
		this->send_time_history_.RemoveOld(creation_time_ms);
		this->send_time_history_.AddNewPacket(packet);
	}

	std::optional<SentPacket>
	TransportFeedbackAdapter::ProcessSentPacket(const rtc::SentPacket& sent_packet)
	{
		if (sent_packet.packet_id != -1 || sent_packet.info.included_in_feedback)
		{
			const auto status = this->send_time_history_.OnSentPacket(
				static_cast<uint16_t>(sent_packet.packet_id), sent_packet.send_time_ms);

			// A repeated send is dropped unless the AllowDuplicates trial is on; its time was
			// still updated in the history.
			if (status == SendTimeHistory::Status::Duplicate && !this->allow_duplicates_)
			{
				return std::nullopt;
			}

			const auto packet =
				this->send_time_history_.GetPacket(static_cast<uint16_t>(sent_packet.packet_id));

			if (!packet)
			{
				return std::nullopt;
			}

			SentPacket msg;

			msg.send_time = Timestamp::Millis(packet->send_time_ms);
			msg.size = DataSize::Bytes(packet->payload_size);
			msg.prior_unacked_data = DataSize::Bytes(packet->unacknowledged_data);
			msg.sequence_number = packet->long_sequence_number;
			msg.data_in_flight = GetOutstandingData();

			return msg;
		}

		if (sent_packet.info.included_in_allocation)
		{
			// These bytes have no sequence number; the history adds them to the next sequenced
			// packet sent.
			this->send_time_history_.AddUntracked(
				sent_packet.info.packet_size_bytes, sent_packet.send_time_ms);
		}

		return std::nullopt;
	}

	std::optional<TransportPacketsFeedback> TransportFeedbackAdapter::ProcessTransportFeedback(
		const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedback_receive_time)
	{
		// Taken before GetPacketFeedbackVector acknowledges packets and removes their bytes, so it
		// is the amount in flight before this feedback.
		const DataSize prior_in_flight = GetOutstandingData();

		this->last_feedback_vector_ = GetPacketFeedbackVector(feedback, feedback_receive_time);

		if (this->last_feedback_vector_.empty())
		{
			return std::nullopt;
		}

		TransportPacketsFeedback msg;

		for (const PacketFeedback& packet : this->last_feedback_vector_)
		{
			// An arrival of -1 marks a packet reported lost; it gets an infinite receive time.
			const Timestamp receive_time = packet.arrival_time_ms == -1
																			 ? Timestamp::PlusInfinity()
																			 : Timestamp::Millis(packet.arrival_time_ms);

			// Entries whose send time is -1 have no send record to pair with, so only their
			// arrival is passed on.
			if (packet.send_time_ms == -1)
			{
				msg.sendless_arrival_times.push_back(receive_time);

				continue;
			}

			PacketResult result;

			result.sent_packet.send_time = Timestamp::Millis(packet.send_time_ms);
			result.sent_packet.size = DataSize::Bytes(packet.payload_size);
			result.sent_packet.prior_unacked_data = DataSize::Bytes(packet.unacknowledged_data);
			result.sent_packet.pacing_info = packet.pacing_info;
			result.sent_packet.sequence_number = packet.long_sequence_number;
			result.receive_time = receive_time;
			msg.packet_feedbacks.push_back(result);
		}

		if (const auto first_unacked_send_time = this->send_time_history_.GetFirstUnackedSendTime())
		{
			msg.first_unacked_send_time = Timestamp::Millis(*first_unacked_send_time);
		}

		msg.feedback_time = feedback_receive_time;
		msg.prior_in_flight = prior_in_flight;
		msg.data_in_flight = GetOutstandingData();

		return msg;
	}

	DataSize TransportFeedbackAdapter::GetOutstandingData() const
	{
		return DataSize::Bytes(
			this->send_time_history_.GetOutstandingData(this->local_net_id_, this->remote_net_id_));
	}

	std::vector<PacketFeedback> TransportFeedbackAdapter::GetPacketFeedbackVector(
		const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedback_time)
	{
		namespace helpers = quorvel_helpers::FeedbackRtpTransport;

		// All feedbacks share one time line, anchored at the local time of the
		// first one and moved by the (wrap-corrected) reference time since.
		if (this->last_base_time_us_ == -1)
		{
			this->current_offset_ms_ = (feedback_time.us() + 500) / 1000;
		}
		else
		{
			// Integer division drops the sub-millisecond part of each step, so the time line can
			// drift by up to 1 ms per feedback.
			this->current_offset_ms_ +=
				helpers::GetBaseDeltaUs(&feedback, this->last_base_time_us_) / 1000;
		}

		this->last_base_time_us_ = helpers::GetBaseTimeUs(&feedback);

		std::vector<PacketFeedback> packet_feedback_vector;

		// The time line above is still advanced when the feedback carries no statuses.
		if (feedback.GetPacketStatusCount() == 0u)
		{
			return packet_feedback_vector;
		}

		const auto received_packets = helpers::GetReceivedPackets(&feedback);

		packet_feedback_vector.reserve(feedback.GetPacketStatusCount());

		uint16_t sequence_number = feedback.GetBaseSequenceNumber();
		int64_t offset_us { 0 };

		for (const auto& received : received_packets)
		{
			// Lost ones stay in the history: a later feedback may still report them.
			for (; sequence_number != received.sequenceNumber; ++sequence_number)
			{
				// Reported with arrival -1 and left in the history, so a later feedback can still
				// report it received.
				PacketFeedback missing(-1, sequence_number);

				this->send_time_history_.GetFeedback(&missing, false);
				AppendOnThisRoute(packet_feedback_vector, missing);
			}

			// Deltas are cumulative in units of 250 us: deltas 4 and 8 give offsets 1000 and 3000
			// us, arrivals at 1 and 3 ms past the base.
			offset_us += int64_t { received.delta } * 250;

			PacketFeedback packet(this->current_offset_ms_ + offset_us / 1000, sequence_number);

			// Received packets are erased from the history once matched.
			this->send_time_history_.GetFeedback(&packet, true);
			AppendOnThisRoute(packet_feedback_vector, packet);
			// uint16_t arithmetic wraps, so a run crossing 65535 continues from 0.
			++sequence_number;
		}

		return packet_feedback_vector;
	}

	void TransportFeedbackAdapter::AppendOnThisRoute(
		std::vector<PacketFeedback>& packets, const PacketFeedback& packet) const
	{
		// The history has already acknowledged the bytes of packets on other routes; they are only
		// left out of the report.
		if (packet.local_net_id == this->local_net_id_ && packet.remote_net_id == this->remote_net_id_)
		{
			packets.push_back(packet);
		}
	}
} // namespace webrtc
