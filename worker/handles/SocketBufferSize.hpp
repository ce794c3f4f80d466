#pragma once

#include <cstdint>

#include <uv.h>

// Kernel buffer sizes of the socket wrappers. The libuv call is made here;
// each wrapper throws on its own, so that its error lines carry its own class
// and method.
class SocketBufferSize
{
public:
	// uv_send_buffer_size() or uv_recv_buffer_size().
	using UvCall = int (*)(uv_handle_t* handle, int* value);

public:
	// The kernel takes sizes as a signed int, which must be positive.
	static bool IsValid(uint32_t size) { return static_cast<int>(size) > 0; }
	// Reads the size into `size`; returns libuv's error, 0 on success.
	static int Get(UvCall call, void* handle, uint32_t& size);
	// Sets a size that IsValid() accepts; returns libuv's error, 0 on success.
	static int Set(UvCall call, void* handle, uint32_t size);
};
