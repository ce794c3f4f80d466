#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// ABORT chunk (RFC 9260 section 3.3.7): ends the association, with error causes.
	class AbortAssociationChunk final : public ConcreteTLV<AbortAssociationChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "AbortAssociationChunk" };
		static constexpr ChunkType Type { ChunkType::ABORT };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return true; }
		// T bit: the sender had no TCB and reflected the peer's tag.
		bool GetT() const { return GetBit0(); }
		void SetT(bool value) { SetBit0(value); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
