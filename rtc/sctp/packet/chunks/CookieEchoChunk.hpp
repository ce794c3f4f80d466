/*
 * Describes the COOKIE ECHO chunk, whose value after the 4-byte header is the cookie, stored and
 * returned as raw bytes.
 */
#pragma once

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// COOKIE ECHO chunk (RFC 9260 section 3.3.11): the state cookie, opaque.
	class CookieEchoChunk final : public ConcreteTLV<CookieEchoChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "CookieEchoChunk" };
		static constexpr ChunkType Type { ChunkType::COOKIE_ECHO };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		bool HasCookie() const { return HasVariableLengthValue(); }
		const uint8_t* GetCookie() const { return GetVariableLengthValue(); }
		// The cast cannot truncate, because the value length is the 16-bit Length field minus the
		// header.
		uint16_t GetCookieLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		// Rewrites the Length field and padding for the new size; a null cookie with length 0
		// empties the value.
		void SetCookie(const uint8_t* cookie, uint16_t valueLength)
		{
			SetVariableLengthValue(cookie, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
