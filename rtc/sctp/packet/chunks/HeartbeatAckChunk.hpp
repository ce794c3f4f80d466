/*
 * Describes the HEARTBEAT ACK chunk: a 4-byte header followed only by parameters, which is what
 * its dump prints.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// HEARTBEAT ACK (RFC 9260 section 3.3.6): the request's heartbeat information sent back.
	class HeartbeatAckChunk final : public ConcreteTLV<HeartbeatAckChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "HeartbeatAckChunk" };
		static constexpr ChunkType Type { ChunkType::HEARTBEAT_ACK };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		// Parameters are allowed and error causes are not; this chunk's content is parameters
		// only.
		bool CanHaveParameters() const override { return true; }
		bool CanHaveErrorCauses() const override { return false; }
		void DumpOwn(int indentation) const { DumpParameters(indentation); }
	};
} // namespace RTC::SCTP
