#define QV_CLASS "SocketBufferSize"

#include "worker/handles/SocketBufferSize.hpp"

#include "worker/Logger.hpp"

namespace
{
	// uv_send_buffer_size() or uv_recv_buffer_size(): reads the size when given 0,
	// else sets it.
	using UvBufferSizeFn = int (*)(uv_handle_t*, int*);

	uint32_t get(uv_handle_t* handle, UvBufferSizeFn fn, const char* fnName)
	{
		int size { 0 };
		const int err = fn(handle, &size);

		if (err != 0)
		{
			ThrowError("%s() failed: %s", fnName, uv_strerror(err));
		}

		return static_cast<uint32_t>(size);
	}

	void set(uv_handle_t* handle, uint32_t size, UvBufferSizeFn fn, const char* fnName)
	{
		auto value = static_cast<int>(size);

		if (!SocketBufferSize::IsValid(size))
		{
			ThrowTypeError("invalid size: %d", value);
		}

		const int err = fn(handle, &value);

		if (err != 0)
		{
			ThrowError("%s() failed: %s", fnName, uv_strerror(err));
		}
	}
} // namespace

uint32_t SocketBufferSize::GetSend(uv_handle_t* handle)
{
	return get(handle, uv_send_buffer_size, "uv_send_buffer_size");
}

void SocketBufferSize::SetSend(uv_handle_t* handle, uint32_t size)
{
	set(handle, size, uv_send_buffer_size, "uv_send_buffer_size");
}

uint32_t SocketBufferSize::GetRecv(uv_handle_t* handle)
{
	return get(handle, uv_recv_buffer_size, "uv_recv_buffer_size");
}

void SocketBufferSize::SetRecv(uv_handle_t* handle, uint32_t size)
{
	set(handle, size, uv_recv_buffer_size, "uv_recv_buffer_size");
}
