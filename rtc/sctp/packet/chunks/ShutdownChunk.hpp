/*
 * Declares the SHUTDOWN chunk as a fixed 8-byte TLV: the 4-byte chunk header followed by a 32-bit
 * cumulative TSN ack at byte 4, read and written in place through Read32 and Write32. The chunk
 * never holds parameters or error causes.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// SHUTDOWN chunk (RFC 9260 section 3.3.8).
	class ShutdownChunk final : public ConcreteTLV<ShutdownChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "ShutdownChunk" };
		static constexpr ChunkType Type { ChunkType::SHUTDOWN };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		uint32_t GetCumulativeTsnAck() const { return Read32(4); }
		void SetCumulativeTsnAck(uint32_t tsn) { Write32(4, tsn); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
