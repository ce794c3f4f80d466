#pragma once

#include <cstdint>
#include <vector>

#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"

// Readings of a transport-wide feedback packet in the form the feedback
// adapter works with.
namespace quorvel_helpers::FeedbackRtpTransport
{
	// The received entries of the feedback, in order.
	std::vector<RTC::RTCP::FeedbackRtpTransportPacket::PacketResult>
	GetReceivedPackets(const RTC::RTCP::FeedbackRtpTransportPacket* packet);

	// The reference time in µs, one full wrap of the 24-bit field added so
	// that a sign-extended value stays positive.
	int64_t GetBaseTimeUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet);

	// The reference time's advance since a previous base time (µs), taken
	// across the 24-bit wrap in whichever direction is shorter.
	int64_t
	GetBaseDeltaUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet, int64_t prevTimestampUs);
} // namespace quorvel_helpers::FeedbackRtpTransport
