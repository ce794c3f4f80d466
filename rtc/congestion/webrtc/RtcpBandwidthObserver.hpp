#pragma once

#include <cstdint>
#include <vector>

#include "rtc/congestion/webrtc/RTCPReportBlock.hpp"

namespace webrtc
{
	// Congestion information carried by REMB and receiver reports.
	class RtcpBandwidthObserver
	{
	public:
		virtual ~RtcpBandwidthObserver() = default;

	public:
		virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
		virtual void OnReceivedRtcpReceiverReport(
			const std::vector<RTCPReportBlock>& report_blocks, int64_t rtt, int64_t now_ms) = 0;
	};
} // namespace webrtc
