#pragma once

#include <cstdint>

namespace RTC
{
	// Bandwidth-estimation mechanism negotiated with an endpoint.
	enum class BweType : uint8_t
	{
		// Transport-wide sequence numbers and transport-wide feedback.
		TRANSPORT_CC = 1,
		// Abs-send-time and receiver-estimated maximum bitrate.
		REMB = 2
	};
} // namespace RTC
