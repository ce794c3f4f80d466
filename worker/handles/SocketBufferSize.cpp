#include "worker/handles/SocketBufferSize.hpp"

int SocketBufferSize::Get(UvCall call, void* handle, uint32_t& size)
{
	// 0 asks libuv to read the size instead of setting it.
	int value { 0 };
	const int err = call(static_cast<uv_handle_t*>(handle), &value);

	size = static_cast<uint32_t>(value);

	return err;
}

int SocketBufferSize::Set(UvCall call, void* handle, uint32_t size)
{
	auto value = static_cast<int>(size);

	return call(static_cast<uv_handle_t*>(handle), &value);
}
