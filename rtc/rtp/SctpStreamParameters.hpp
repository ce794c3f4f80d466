#pragma once

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "FBS/sctpParameters_generated.h"

namespace RTC
{
	// The SCTP stream of a data producer or data consumer and its delivery
	// mode.
	class SctpStreamParameters
	{
	public:
		// INIT negotiates at most 65535 streams, numbered 0 to 65534; 65535 is
		// reserved (RFC 8831).
		static constexpr uint16_t MaxStreamId { 65534u };

	public:
		SctpStreamParameters() = default;
		// Throws QuorvelTypeError on a reserved stream id or a contradictory
		// delivery mode.
		explicit SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data);

		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const SctpStreamParameters& other) const = default;

	public:
		uint16_t streamId { 0u };
		// False whenever a partial-reliability limit is set.
		bool ordered { true };
		// Milliseconds; 0 when not limited by lifetime.
		uint16_t maxPacketLifeTime { 0u };
		// 0 when not limited by the number of retransmissions.
		uint16_t maxRetransmits { 0u };
	};
} // namespace RTC
