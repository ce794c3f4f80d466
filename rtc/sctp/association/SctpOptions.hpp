#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"

namespace RTC::SCTP
{
	// Settings of an association of the built-in stack. No defaults: whoever
	// builds an association supplies every field.
	struct SctpOptions
	{
		uint16_t sourcePort;
		uint16_t destinationPort;
		uint16_t outboundStreams;
		uint16_t inboundStreams;
		// Largest payload a send operation accepts (bytes).
		uint64_t maxSendMessageSize;
		uint32_t advertisedReceiverWindowCredit;
		size_t sendBufferSize;
		size_t sctpBufferedAmount;
		uint64_t maxRttMs;
		// First RTO and smoothed RTT; base timeout of T3-rtx.
		uint64_t initialRtoMs;
		uint64_t minRtoMs;
		uint64_t maxRtoMs;
		uint64_t t1InitTimeoutMs;
		uint64_t t1CookieTimeoutMs;
		// Replaced by the current RTO at every start of the timer.
		uint64_t t2ShutdownTimeoutMs;
		// Cap of every back-off timer; none when absent.
		std::optional<uint64_t> maxBackoffTimeoutMs;
		uint64_t delayedAckMaxTimeoutMs;
		uint64_t minRttVarianceMs;
		// Unlimited when absent.
		std::optional<size_t> maxRetransmissions;
		std::optional<size_t> maxInitRetransmissions;
		// Offers FORWARD-TSN (RFC 3758).
		bool enablePartialReliability;
		// Offers I-DATA and I-FORWARD-TSN (RFC 8260).
		bool enableMessageInterleaving;
		// Offered in a zero-checksum-acceptable parameter; NONE offers nothing.
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod
			zeroChecksumAlternateErrorDetectionMethod;
	};
} // namespace RTC::SCTP
