/*
 * Declares the unrecognized chunk type error cause: a 4-byte header followed by the offending
 * chunk, kept as raw bytes in the variable-length value. Those bytes are not parsed as a chunk.
 * The class exposes their presence, a pointer and the byte count, and SetUnrecognizedChunk sets
 * the value from given bytes and a length.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Unrecognized chunk type (RFC 9260 section 3.3.10.6): the chunk, as received.
	class UnrecognizedChunkTypeErrorCause final
			: public ConcreteTLV<UnrecognizedChunkTypeErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "UnrecognizedChunkTypeErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUnrecognizedChunk() const { return HasVariableLengthValue(); }
		const uint8_t* GetUnrecognizedChunk() const { return GetVariableLengthValue(); }
		uint16_t GetUnrecognizedChunkLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		void SetUnrecognizedChunk(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
