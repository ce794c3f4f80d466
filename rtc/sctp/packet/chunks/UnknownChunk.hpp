#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// Any chunk type without a class of its own, kept whole: what to do with it
	// follows the two high bits of its type.
	class UnknownChunk final : public ConcreteTLV<UnknownChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "UnknownChunk" };
		static constexpr size_t HeaderLength { 4u };

	public:
		static bool AcceptsType(ChunkType /*type*/) { return true; }
		// The stack never builds an unknown chunk.
		static UnknownChunk* Factory(uint8_t* bytes, size_t capacity) = delete;

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		bool HasUnknownType() const override { return true; }
		bool HasUnknownValue() const { return HasVariableLengthValue(); }
		const uint8_t* GetUnknownValue() const { return GetVariableLengthValue(); }
		uint16_t GetUnknownValueLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
