// Parses and builds SHUTDOWN COMPLETE chunks, which are a bare 4-byte header whose only content is
// the T flag in bit 0 of the flags byte. Parse first runs the generic chunk check, which also
// yields the Length field and padding. It then rejects any other chunk type and hands those values
// to ParseStrict. Factory refuses buffers shorter than the header before deferring to the generic
// builder.
#define QV_CLASS "RTC::SCTP::ShutdownCompleteChunk"

#include "rtc/sctp/packet/chunks/ShutdownCompleteChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	ShutdownCompleteChunk* ShutdownCompleteChunk::Parse(const uint8_t* data, size_t length)
	{
		ChunkType type;
		uint16_t lengthField;
		uint8_t padding;

		if (!Chunk::IsChunk(data, length, type, lengthField, padding))
		{
			return nullptr;
		}

		if (type != Type)
		{
			Logger::Send(std::snprintf(
				Logger::buffer, Logger::BufferSize, "W%s::%s() | invalid Chunk type", QV_CLASS, __func__));

			return nullptr;
		}

		return ParseStrict(data, length, lengthField, padding);
	}

	ShutdownCompleteChunk* ShutdownCompleteChunk::Factory(uint8_t* bytes, size_t capacity)
	{
		if (capacity < HeaderLength)
		{
			Logger::Send(std::snprintf(
				Logger::buffer, Logger::BufferSize,
				"E%s::%s() | throwing QuorvelTypeError: buffer too small", QV_CLASS, __func__));

			throw QuorvelTypeError("buffer too small");
		}

		return ConcreteTLV::Factory(bytes, capacity);
	}

	void ShutdownCompleteChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  flag T: %hhu", static_cast<uint8_t>(GetT()));
	}
} // namespace RTC::SCTP
