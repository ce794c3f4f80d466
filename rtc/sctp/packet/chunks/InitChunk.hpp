#pragma once

#include "rtc/sctp/packet/chunks/InitChunkFields.hpp"

namespace RTC::SCTP
{
	// INIT chunk (RFC 9260 section 3.3.2): the initiator's tag, window, streams and first TSN, then
	// parameters.
	class InitChunk final : public InitChunkFields<InitChunk>
	{
	public:
		static constexpr const char* Name { "InitChunk" };
		static constexpr ChunkType Type { ChunkType::INIT };

	public:
		using InitChunkFields::InitChunkFields;
	};
} // namespace RTC::SCTP
