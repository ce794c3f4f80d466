#pragma once

#include <cstdint>

namespace webrtc
{
	// One receiver-report block as the transport controller reads it.
	struct RTCPReportBlock
	{
		uint32_t sender_ssrc { 0u };
		uint32_t source_ssrc { 0u };
		uint8_t fraction_lost { 0u };
		// Cumulative.
		int32_t packets_lost { 0 };
		uint32_t extended_highest_sequence_number { 0u };
		uint32_t jitter { 0u };
		uint32_t last_sender_report_timestamp { 0u };
		uint32_t delay_since_last_sender_report { 0u };
	};
} // namespace webrtc
