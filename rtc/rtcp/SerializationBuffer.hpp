#pragma once

#include <cstddef>
#include <cstdint>

namespace RTC::RTCP
{
	static constexpr size_t SerializationBufferSize { 65536u };

	// Every outgoing RTCP packet is serialized here, from offset 0, just before it
	// is sent, and sent from here within the same call: its contents mean nothing
	// between sends. One per thread, because several workers may run on threads of
	// one process.
	inline thread_local uint8_t SerializationBuffer[SerializationBufferSize];
} // namespace RTC::RTCP
