/*
 * Declares the supported extensions parameter, a list of chunk types stored one byte each after
 * the 4-byte type and length header.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Supported extensions (RFC 5061 section 4.2.7): the chunk types the sender understands.
	class SupportedExtensionsParameter final
			: public ConcreteTLV<SupportedExtensionsParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "SupportedExtensionsParameter" };
		static constexpr ParameterType Type { ParameterType::SUPPORTED_EXTENSIONS };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		// Each entry is one byte, so the value length is the count.
		uint16_t GetNumberOfChunkTypes() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		Chunk::ChunkType GetChunkTypeAt(size_t index) const
		{
			// Entry i sits at offset 4 + i, and the byte is cast to ChunkType whether or not it
			// names a known type.
			return static_cast<Chunk::ChunkType>(Read8(HeaderLength + index));
		}
		// Whether the list holds the type.
		bool HasChunkType(Chunk::ChunkType type) const;
		void AddChunkType(Chunk::ChunkType type);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
