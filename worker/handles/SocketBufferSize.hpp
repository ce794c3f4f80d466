#pragma once

#include <cstdint>

#include <uv.h>

// Kernel buffer sizes of a libuv socket, read and set alike for every socket
// wrapper that logs through the channel.
class SocketBufferSize
{
public:
	static uint32_t GetSend(uv_handle_t* handle);
	static void SetSend(uv_handle_t* handle, uint32_t size);
	static uint32_t GetRecv(uv_handle_t* handle);
	static void SetRecv(uv_handle_t* handle, uint32_t size);

	// The kernel takes sizes as a signed int, which must be positive.
	static bool IsValid(uint32_t size) { return static_cast<int>(size) > 0; }
};
