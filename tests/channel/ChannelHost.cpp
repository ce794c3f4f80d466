/*
 * Implements the host half of a callback-mode channel for tests. Push copies a message into a
 * Pending block and queues it. Read hands the worker the oldest block and passes ownership to Free
 * through the context value. Write records each outgoing frame twice, once raw and once stripped
 * of its four-byte prefix. One mutex guards the queue, the trace and both frame lists, and each
 * freed message or written frame notifies the condition variable that AwaitFrames and
 * AwaitResponse sleep on.
 */
#include "tests/channel/ChannelHost.hpp"

#include <cstring>

#include <uv.h>

namespace
{
	// Length of the prefix that Write strips before decoding: a 52-byte frame yields a 48-byte
	// message.
	constexpr size_t PrefixLength { 4u };
} // namespace

ChannelReadFreeCallback ChannelHost::Read(
	uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx)
{
	auto* host = static_cast<ChannelHost*>(ctx);
	const std::lock_guard<std::mutex> lock(host->mutex);

	// The worker passes its handle on every read; keeping it lets later pushes wake the worker
	// with uv_async_send.
	host->asyncHandle = handle;

	// An empty queue answers with no free callback and is traced as "read:empty"; the socket tests
	// expect a read loop to stop there.
	if (host->queue.empty())
	{
		host->trace.emplace_back("read:empty");

		return nullptr;
	}

	// Owned by the free callback from here on.
	auto* pending = host->queue.front().release();

	host->queue.pop_front();
	host->trace.emplace_back("read");

	*message = reinterpret_cast<uint8_t*>(pending->storage.data()) + pending->offset;
	*messageLen = static_cast<uint32_t>(pending->length);
	*messageCtx = reinterpret_cast<size_t>(pending);

	// Free gets the same context back and deletes the Pending, so the bytes stay valid until the
	// worker releases the message.
	return Free;
}

void ChannelHost::Free(uint8_t* /*message*/, uint32_t /*messageLen*/, size_t messageCtx)
{
	// Takes back the ownership released in Read; the Pending is deleted on return, after its trace
	// entry is written.
	const std::unique_ptr<Pending> pending(reinterpret_cast<Pending*>(messageCtx));
	auto* host = pending->host;
	const std::lock_guard<std::mutex> lock(host->mutex);

	host->trace.push_back("free:" + std::to_string(pending->number));
	host->changed.notify_all();
}

void ChannelHost::Write(const uint8_t* frame, uint32_t frameLen, void* ctx)
{
	auto* host = static_cast<ChannelHost*>(ctx);
	const std::lock_guard<std::mutex> lock(host->mutex);

	// Keeps each frame raw, prefix included, for byte comparisons, and decoded from PrefixLength
	// on for field checks; frameLen must be at least PrefixLength.
	host->rawFrames.emplace_back(frame, frame + frameLen);
	host->frames.push_back(std::make_shared<ReceivedMessage>(
		std::vector<uint8_t>(frame + PrefixLength, frame + frameLen)));
	host->changed.notify_all();
}

void ChannelHost::Push(const std::vector<uint8_t>& message, size_t misalignment)
{
	auto pending = std::make_unique<Pending>();

	pending->host = this;
	// Whole uint64_t words make the storage start 8-byte aligned, and the +1 always leaves room:
	// misalignment 4 with 10 bytes gives 14 / 8 + 1 = 2 words, 16 bytes for bytes 4 to 13.
	pending->storage.resize((misalignment + message.size()) / sizeof(uint64_t) + 1u);
	pending->offset = misalignment;
	pending->length = message.size();
	// An empty message copies nothing but is still queued and read with length 0.
	if (!message.empty())
	{
		std::memcpy(
			reinterpret_cast<uint8_t*>(pending->storage.data()) + misalignment, message.data(),
			message.size());
	}

	const std::lock_guard<std::mutex> lock(this->mutex);

	// Numbered from 1 in push order under the lock, so "free:<n>" in the trace names the push it
	// belongs to.
	pending->number = ++this->pushed;
	this->queue.push_back(std::move(pending));

	// Before the first read the worker has not told us its handle; it reads
	// whatever is queued at its first loop turn anyway.
	if (this->asyncHandle)
	{
		uv_async_send(static_cast<uv_async_t*>(const_cast<void*>(this->asyncHandle)));
	}
}

bool ChannelHost::AwaitFrames(
	const std::function<bool(const std::vector<std::shared_ptr<ReceivedMessage>>&)>& done,
	std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(this->mutex);

	// wait_for checks done before sleeping and after each notify, with the lock held, so done sees
	// a stable list; false means the timeout passed with done still false.
	return this->changed.wait_for(lock, timeout, [&] { return done(this->frames); });
}

std::shared_ptr<ReceivedMessage>
ChannelHost::AwaitResponse(uint32_t id, std::chrono::milliseconds timeout)
{
	std::shared_ptr<ReceivedMessage> found;

	// Scans all received frames on each wake-up; frames that are not Responses are skipped by
	// body_type before the id is read. On timeout found stays null.
	AwaitFrames(
		[&](const auto& received)
		{
			for (const auto& frame : received)
			{
				if (
					frame->Message()->body_type() == FBS::Message::Body::Response &&
					frame->Response()->id() == id)
				{
					found = frame;

					return true;
				}
			}

			return false;
		},
		timeout);

	return found;
}

// Copies taken under the lock, so callers can iterate while the worker keeps writing.
std::vector<std::shared_ptr<ReceivedMessage>> ChannelHost::Frames()
{
	const std::lock_guard<std::mutex> lock(this->mutex);

	return this->frames;
}

std::vector<std::vector<uint8_t>> ChannelHost::RawFrames()
{
	const std::lock_guard<std::mutex> lock(this->mutex);

	return this->rawFrames;
}

void ChannelHost::Note(const std::string& event)
{
	const std::lock_guard<std::mutex> lock(this->mutex);

	this->trace.push_back(event);
}

ChannelHost::Trace ChannelHost::GetTrace()
{
	const std::lock_guard<std::mutex> lock(this->mutex);

	return this->trace;
}
