/*
 * Reads transport-wide feedback for the adapter: it keeps only received entries, and turns the
 * 24-bit reference time, counted in 64 ms units, into microseconds, either as an absolute base or
 * as a delta from a previous base.
 */
#include "rtc/congestion/webrtc/FeedbackRtpTransport.hpp"

#include <cstdlib>

namespace quorvel_helpers::FeedbackRtpTransport
{
	// 2^24 units of 64 ms: one cycle of the reference time.
	constexpr int64_t ReferenceTimeWrapMs { int64_t { 1 } << 30 };
	constexpr int64_t ReferenceTimeUnitMs { 64 };

	std::vector<RTC::RTCP::FeedbackRtpTransportPacket::PacketResult>
	GetReceivedPackets(const RTC::RTCP::FeedbackRtpTransportPacket* packet)
	{
		auto results = packet->GetPacketResults();

		std::erase_if(results, [](const auto& result) { return !result.received; });

		return results;
	}

	int64_t GetBaseTimeUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet)
	{
		return (int64_t { packet->GetReferenceTime() } * ReferenceTimeUnitMs + ReferenceTimeWrapMs) *
					 1000;
	}

	int64_t
	GetBaseDeltaUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet, int64_t prevTimestampUs)
	{
		const int64_t prevMs = prevTimestampUs / 1000;
		const int64_t delta =
			int64_t { packet->GetReferenceTime() } * ReferenceTimeUnitMs + ReferenceTimeWrapMs - prevMs;

		// Example: the previous base is reference 0 and the new reference is 2^24-1, so delta is
		// one wrap minus 64 ms; subtracting the wrap gives -64 ms, the shorter way.
		if (std::llabs(delta - ReferenceTimeWrapMs) < std::llabs(delta))
		{
			return (delta - ReferenceTimeWrapMs) * 1000;
		}

		if (std::llabs(delta + ReferenceTimeWrapMs) < std::llabs(delta))
		{
			return (delta + ReferenceTimeWrapMs) * 1000;
		}

		return delta * 1000;
	}
} // namespace quorvel_helpers::FeedbackRtpTransport
