#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "tests/TestLogSink.hpp"

namespace SctpTest
{
	using Bytes = std::vector<uint8_t>;

	// Room for one packet, as the stack's packet factory buffer has.
	constexpr size_t PacketBufferLength { 1191u };

	template <typename T>
	std::vector<std::string> dumpOf(const T& object)
	{
		TestLogSink sink;

		object.Dump(0);

		return sink.lines;
	}

	inline Bytes bytesOf(const RTC::Serializable& object)
	{
		return { object.GetBuffer(), object.GetBuffer() + object.GetLength() };
	}

	// Starts a chunk in place at the end of the packet.
	template <typename C>
	C* startChunk(RTC::SCTP::Packet& packet)
	{
		auto* chunk = C::Factory(
			packet.GetBuffer() + packet.GetLength(), packet.GetBufferLength() - packet.GetLength());

		packet.HandleInPlaceChunk(chunk);

		return chunk;
	}

	// Starts a parameter in place at the end of the chunk.
	template <typename P>
	P* startParameter(RTC::SCTP::Chunk& chunk)
	{
		auto* parameter = P::Factory(
			chunk.GetBuffer() + chunk.GetLength(), chunk.GetBufferLength() - chunk.GetLength());

		chunk.HandleInPlaceParameter(parameter);

		return parameter;
	}

	template <typename E>
	E* startErrorCause(RTC::SCTP::Chunk& chunk)
	{
		auto* errorCause = E::Factory(
			chunk.GetBuffer() + chunk.GetLength(), chunk.GetBufferLength() - chunk.GetLength());

		chunk.HandleInPlaceErrorCause(errorCause);

		return errorCause;
	}
} // namespace SctpTest
