#pragma once

#include <cstdint>

// Kernel buffer sizes of the socket wrappers. Each wrapper reads and sets them
// through libuv itself, so that its error lines carry its own class and method.
class SocketBufferSize
{
public:
	// The kernel takes sizes as a signed int, which must be positive.
	static bool IsValid(uint32_t size) { return static_cast<int>(size) > 0; }
};
