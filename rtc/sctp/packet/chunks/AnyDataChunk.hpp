/*
 * Declares the read interface that DATA and I-DATA chunks share. Code that handles user data can
 * then read flags, TSN, stream fields and payload, or take a UserData copy, without knowing the
 * chunk type.
 */
#pragma once

#include <cstdint>

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/UserData.hpp"

namespace RTC::SCTP
{
	// DATA and I-DATA read alike.
	class AnyDataChunk : public Chunk
	{
	protected:
		using Chunk::Chunk;

	public:
		virtual bool GetI() const = 0;
		virtual bool GetU() const = 0;
		virtual bool GetB() const = 0;
		virtual bool GetE() const = 0;
		virtual uint32_t GetTsn() const = 0;
		virtual uint16_t GetStreamId() const = 0;
		virtual uint16_t GetStreamSequenceNumber() const = 0;
		// A type without this field returns 0, as DataChunk does for message id and fragment
		// sequence number.
		virtual uint32_t GetMessageId() const = 0;
		virtual uint32_t GetFragmentSequenceNumber() const = 0;
		virtual uint32_t GetPayloadProtocolId() const = 0;
		virtual bool HasUserDataPayload() const = 0;
		virtual const uint8_t* GetUserDataPayload() const = 0;
		virtual uint16_t GetUserDataPayloadLength() const = 0;
		virtual UserData GetUserData() const = 0;
	};
} // namespace RTC::SCTP
