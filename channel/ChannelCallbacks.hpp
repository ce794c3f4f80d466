#pragma once

// The channel callbacks of a host process that runs a worker on a thread of
// its own (see quorvel_worker_run). Plain C types, so that a host written in
// any language can provide them.

#include <stddef.h>
#include <stdint.h>

extern "C"
{
	// Releases one message handed out by the read callback; called once per
	// message, after the message has been dispatched.
	typedef void (*ChannelReadFreeCallback)(uint8_t* message, uint32_t messageLen, size_t messageCtx);

	// Hands out the next message (a FlatBuffers buffer without a length prefix)
	// through the three out-values and returns the function that releases it,
	// or returns null when no message is waiting. `handle` is the worker's async
	// handle (a uv_async_t*): the host calls uv_async_send() on it, from any
	// thread, when it has queued messages. The handle goes away when the worker
	// closes, so a host stops signalling once it has asked the worker to close.
	typedef ChannelReadFreeCallback (*ChannelReadCallback)(
		uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx);

	// Receives one outgoing frame, its 4-byte little-endian length prefix
	// included; the bytes are valid only during the call.
	typedef void (*ChannelWriteCallback)(const uint8_t* frame, uint32_t frameLen, void* ctx);
}
