/*
 * Declares the interface for the fixed fields that INIT and INIT-ACK share, so either chunk can be
 * read through one pointer type.
 */
#pragma once

#include <cstdint>

#include "rtc/sctp/packet/Chunk.hpp"

namespace RTC::SCTP
{
	// INIT and INIT-ACK read alike.
	class AnyInitChunk : public Chunk
	{
	protected:
		using Chunk::Chunk;

	public:
		virtual uint32_t GetInitiateTag() const = 0;
		virtual uint32_t GetAdvertisedReceiverWindowCredit() const = 0;
		virtual uint16_t GetNumberOfOutboundStreams() const = 0;
		virtual uint16_t GetNumberOfInboundStreams() const = 0;
		virtual uint32_t GetInitialTsn() const = 0;
	};
} // namespace RTC::SCTP
