#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// ERROR chunk (RFC 9260 section 3.3.10): error causes that do not end the association.
	class OperationErrorChunk final : public ConcreteTLV<OperationErrorChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "OperationErrorChunk" };
		static constexpr ChunkType Type { ChunkType::OPERATION_ERROR };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return true; }
		void DumpOwn(int indentation) const { DumpErrorCauses(indentation); }
	};
} // namespace RTC::SCTP
