/*
 * Describes the RE-CONFIG chunk: a 4-byte header followed only by parameters, which carry the
 * requests and responses.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// RE-CONFIG chunk (RFC 6525 section 3.1): stream reconfiguration requests and responses.
	class ReConfigChunk final : public ConcreteTLV<ReConfigChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "ReConfigChunk" };
		static constexpr ChunkType Type { ChunkType::RE_CONFIG };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		// Its content is only parameters, never error causes, and the dump prints those
		// parameters.
		bool CanHaveParameters() const override { return true; }
		bool CanHaveErrorCauses() const override { return false; }
		void DumpOwn(int indentation) const { DumpParameters(indentation); }
	};
} // namespace RTC::SCTP
