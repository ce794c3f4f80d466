#pragma once

#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// What the transport tells the send-side estimator about one RTP packet it
	// sends under transport-wide congestion control.
	struct RtpPacketSendInfo
	{
		uint16_t transport_sequence_number{ 0 };
		uint32_t ssrc{ 0 };
		uint16_t rtp_sequence_number{ 0 };
		bool has_rtp_sequence_number{ false };
		size_t length{ 0 };
		PacedPacketInfo pacing_info;
	};
} // namespace webrtc
