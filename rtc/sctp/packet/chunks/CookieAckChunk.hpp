/*
 * Describes the COOKIE ACK chunk: a 4-byte header and no value, parameters or error causes. It is
 * the only chunk shown that sets FixedLength.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// COOKIE ACK chunk (RFC 9260 section 3.3.12).
	class CookieAckChunk final : public ConcreteTLV<CookieAckChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "CookieAckChunk" };
		static constexpr ChunkType Type { ChunkType::COOKIE_ACK };
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
	};
} // namespace RTC::SCTP
