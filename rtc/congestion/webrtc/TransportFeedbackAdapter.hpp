#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/PacketFeedback.hpp"
#include "rtc/congestion/webrtc/RtcSentPacket.hpp"
#include "rtc/congestion/webrtc/RtpPacketSendInfo.hpp"
#include "rtc/congestion/webrtc/SendTimeHistory.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace RTC::RTCP
{
	class FeedbackRtpTransportPacket;
} // namespace RTC::RTCP

namespace webrtc
{
	// Remembers every packet registered with a transport-wide sequence number,
	// completes it when it is sent, and turns transport-wide feedback into
	// packet results with send and arrival times on one time line.
	class TransportFeedbackAdapter
	{
	public:
		static constexpr int64_t kSendTimeHistoryWindowMs { 60000 };

	public:
		TransportFeedbackAdapter();
		virtual ~TransportFeedbackAdapter() = default;

	public:
		void
		AddPacket(const RtpPacketSendInfo& packet_info, size_t overhead_bytes, Timestamp creation_time);
		std::optional<SentPacket> ProcessSentPacket(const rtc::SentPacket& sent_packet);
		std::optional<TransportPacketsFeedback> ProcessTransportFeedback(
			const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedback_receive_time);
		std::vector<PacketFeedback> GetTransportFeedbackVector() const
		{
			return this->last_feedback_vector_;
		}
		DataSize GetOutstandingData() const;

	private:
		std::vector<PacketFeedback> GetPacketFeedbackVector(
			const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedback_time);
		void
		AppendOnThisRoute(std::vector<PacketFeedback>& packets, const PacketFeedback& packet) const;

	private:
		const bool allow_duplicates_;
		SendTimeHistory send_time_history_ { kSendTimeHistoryWindowMs };
		// The arrival-time base of the current feedback, in local ms.
		int64_t current_offset_ms_ { -1 };
		int64_t last_base_time_us_ { -1 };
		std::vector<PacketFeedback> last_feedback_vector_;
		const uint16_t local_net_id_ { 0u };
		const uint16_t remote_net_id_ { 0u };
	};
} // namespace webrtc
