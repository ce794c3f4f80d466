#pragma once

// The exported entry of a worker. A child process reaches it through `main`
// with its channel on two descriptors; a host process calls it on a thread of
// its own with channel callbacks, and may run several workers at once, one per
// thread.

#include "channel/ChannelCallbacks.hpp"

extern "C"
{
	// Runs one worker on the calling thread until it closes. A non-null
	// `channelReadFn` selects callback mode (the descriptors are then ignored);
	// otherwise the channel is read from `consumerChannelFd` and written to
	// `producerChannelFd`. Returns 0 after a normal close and 42 after a
	// settings error; any other start-up failure is thrown, after what was set
	// up has been torn down.
	int quorvel_worker_run(
		int argc, char* argv[], const char* version, int consumerChannelFd, int producerChannelFd,
		ChannelReadCallback channelReadFn, void* channelReadCtx, ChannelWriteCallback channelWriteFn,
		void* channelWriteCtx);
}
