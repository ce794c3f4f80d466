/*
 * Describes the HEARTBEAT request chunk: a 4-byte header followed only by parameters.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// HEARTBEAT request (RFC 9260 section 3.3.5): a heartbeat information parameter.
	class HeartbeatRequestChunk final : public ConcreteTLV<HeartbeatRequestChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "HeartbeatRequestChunk" };
		static constexpr ChunkType Type { ChunkType::HEARTBEAT_REQUEST };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		// Parameters are allowed and error causes are not; DumpOwn lists the parameters.
		bool CanHaveParameters() const override { return true; }
		bool CanHaveErrorCauses() const override { return false; }
		void DumpOwn(int indentation) const { DumpParameters(indentation); }
	};
} // namespace RTC::SCTP
