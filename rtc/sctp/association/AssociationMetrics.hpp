#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/sctp/association/NegotiatedCapabilities.hpp"
#include "rtc/sctp/association/Types.hpp"

namespace RTC::SCTP
{
	// A snapshot of an association's counters and what it agreed with its peer.
	// The data-transfer figures stay 0: the stack keeps no data-transfer state.
	struct AssociationMetrics
	{
		void Dump(int indentation) const;

		uint64_t txPacketsCount { 0u };
		uint64_t txMessagesCount { 0u };
		uint64_t rxPacketsCount { 0u };
		uint64_t rxMessagesCount { 0u };
		uint64_t rtxPacketsCount { 0u };
		uint64_t rtxBytesCount { 0u };
		size_t cwndBytes { 0u };
		uint64_t srttMs { 0u };
		size_t unackDataCount { 0u };
		uint32_t peerRwndBytes { 0u };
		Types::SctpImplementation peerImplementation { Types::SctpImplementation::UNKNOWN };
		NegotiatedCapabilities negotiatedCapabilities;
	};
} // namespace RTC::SCTP
