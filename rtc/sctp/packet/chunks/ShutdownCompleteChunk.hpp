#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// SHUTDOWN COMPLETE chunk (RFC 9260 section 3.3.13).
	class ShutdownCompleteChunk final : public ConcreteTLV<ShutdownCompleteChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "ShutdownCompleteChunk" };
		static constexpr ChunkType Type { ChunkType::SHUTDOWN_COMPLETE };
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		// Unlike the other classes, a wrong type is logged, and the Factory error
		// line is written, whatever the log settings.
		static ShutdownCompleteChunk* Parse(const uint8_t* data, size_t length);
		static ShutdownCompleteChunk* Factory(uint8_t* bytes, size_t capacity);

	public:
		// T bit: the sender had no TCB and reflected the peer's tag.
		bool GetT() const { return GetBit0(); }
		void SetT(bool value) { SetBit0(value); }
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
