#pragma once

// The host side of a callback-mode channel, as a process that runs workers on
// threads of its own provides it: a queue of messages for the worker's read
// callback and the frames its write callback receives. Safe to use from a
// thread other than the worker's; waits block on a condition variable with a
// timeout.
//
//   ChannelHost host;
//   Channel::ChannelSocket channel(
//     ChannelHost::Read, &host, ChannelHost::Write, &host);
//   host.Push(WorkerDriver::BuildRequest(1, method, "", nullptr, false));

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel/ChannelCallbacks.hpp"
#include "tests/driver/WorkerDriver.hpp"

class ChannelHost
{
public:
	// What happened at the callbacks, in order: "read", "read:empty", "free:<n>"
	// (n counts pushed messages from 1), and whatever the test noted.
	using Trace = std::vector<std::string>;

public:
	static ChannelReadFreeCallback
	Read(uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx);
	static void Write(const uint8_t* frame, uint32_t frameLen, void* ctx);

public:
	// Queues a message and wakes the worker. The copy handed to the worker
	// starts `misalignment` bytes past an 8-byte boundary.
	void Push(const std::vector<uint8_t>& message, size_t misalignment = 0u);
	// Waits until `done` holds for the frames received so far.
	bool AwaitFrames(
		const std::function<bool(const std::vector<std::shared_ptr<ReceivedMessage>>&)>& done,
		std::chrono::milliseconds timeout = WorkerDriver::DefaultTimeout);
	// The response with that id, once it has arrived, else null.
	std::shared_ptr<ReceivedMessage>
	AwaitResponse(uint32_t id, std::chrono::milliseconds timeout = WorkerDriver::DefaultTimeout);
	std::vector<std::shared_ptr<ReceivedMessage>> Frames();
	// Raw frames as the write callback received them, prefix included.
	std::vector<std::vector<uint8_t>> RawFrames();
	Trace GetTrace();
	void Note(const std::string& event);

private:
	struct Pending
	{
		ChannelHost* host;
		std::vector<uint64_t> storage;
		size_t offset;
		size_t length;
		size_t number;
	};

	static void Free(uint8_t* message, uint32_t messageLen, size_t messageCtx);

private:
	std::mutex mutex;
	std::condition_variable changed;
	std::deque<std::unique_ptr<Pending>> queue;
	const void* asyncHandle { nullptr };
	size_t pushed { 0u };
	std::vector<std::shared_ptr<ReceivedMessage>> frames;
	std::vector<std::vector<uint8_t>> rawFrames;
	Trace trace;
};
