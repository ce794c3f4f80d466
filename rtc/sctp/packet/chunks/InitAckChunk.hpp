#pragma once

#include "rtc/sctp/packet/chunks/InitChunkFields.hpp"

namespace RTC::SCTP
{
	// INIT-ACK chunk (RFC 9260 section 3.3.3): the answer to an INIT, carrying the state cookie among
	// its parameters.
	class InitAckChunk final : public InitChunkFields<InitAckChunk>
	{
	public:
		static constexpr const char* Name { "InitAckChunk" };
		static constexpr ChunkType Type { ChunkType::INIT_ACK };

	public:
		using InitChunkFields::InitChunkFields;
	};
} // namespace RTC::SCTP
