/*
 * Tests UnixStreamSocketHandle over a socketpair in both roles. As a consumer it reads into a
 * fixed-capacity buffer that the subclass empties frame by frame. As a producer it writes, and
 * bytes the kernel does not take at once are queued until they are flushed or fail. TestPipe
 * consumes 4-byte frames, counts closed-hook calls through an int held outside itself and can
 * delete itself in that hook. SocketPair holds both descriptors until the worker end is handed to
 * the pipe. Stderr is captured to check the exact error lines.
 */
#include "worker/handles/UnixStreamSocketHandle.hpp"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	// With 4-byte frames, the 14 bytes "AAAABBBBCCCCDD" give three frames and leave 2 bytes
	// pending.
	constexpr size_t FrameSize { 4u };

	class TestPipe : public UnixStreamSocketHandle
	{
	public:
		TestPipe(int fd, size_t capacity, Role socketRole)
				: UnixStreamSocketHandle(fd, capacity, socketRole)
		{
		}

		// Takes whole frames from the front and keeps the rest at the start, as the
		// channel does.
		void UserOnUnixStreamRead() override
		{
			// With consume off the buffer is never emptied, so a test can fill it to capacity.
			if (!this->consume)
			{
				return;
			}

			size_t offset { 0u };

			// offset grows only while at least FrameSize bytes remain, so the subtraction never
			// underflows.
			while (this->bufferDataLength - offset >= FrameSize)
			{
				this->frames.emplace_back(reinterpret_cast<const char*>(this->buffer + offset), FrameSize);
				offset += FrameSize;
			}

			// The partial frame is moved to the front. memmove is used because source and
			// destination may overlap.
			std::memmove(this->buffer, this->buffer + offset, this->bufferDataLength - offset);
			this->bufferDataLength -= offset;
		}

		void UserOnUnixStreamSocketClosed() override
		{
			// The counter lives outside the object so it can still be read after delete this.
			++*this->closedCalls;

			if (this->deleteOnClosed)
			{
				// After this nothing in the method may touch a member.
				delete this;
			}
		}

		size_t Pending() const { return this->bufferDataLength; }

	public:
		bool consume { true };
		bool deleteOnClosed { false };
		std::vector<std::string> frames;
		// Outside the object, which may delete itself.
		int* closedCalls { nullptr };
	};

	// Two connected stream sockets; each end is closed with the object unless
	// handed over.
	class SocketPair
	{
	public:
		SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, this->fds), 0); }
		~SocketPair()
		{
			// Ends set to -1, whether taken or already closed, are skipped, so no descriptor is
			// closed twice.
			for (int fd : this->fds)
			{
				if (fd >= 0)
				{
					close(fd);
				}
			}
		}

		// The worker's end: the pipe handle owns it from here on.
		int TakeWorkerEnd()
		{
			const int fd = this->fds[0];

			// Clearing the slot keeps the destructor from closing a descriptor the pipe now holds.
			this->fds[0] = -1;

			return fd;
		}

		int Peer() const { return this->fds[1]; }

		void ClosePeer()
		{
			close(this->fds[1]);
			this->fds[1] = -1;
		}

		// Appends what is readable now; true once the worker's end closed.
		bool Drain(std::string& received) const
		{
			char chunk[65536];

			for (;;)
			{
				// MSG_DONTWAIT makes recv return instead of blocking the loop. 0 means the worker
				// end closed, and a negative result means nothing is readable now.
				const ssize_t n = recv(this->fds[1], chunk, sizeof(chunk), MSG_DONTWAIT);

				if (n <= 0)
				{
					return n == 0;
				}

				received.append(chunk, static_cast<size_t>(n));
			}
		}

	private:
		int fds[2] { -1, -1 };
	};

	std::string pattern(size_t len, size_t seed)
	{
		std::string bytes(len, '\0');

		for (size_t i { 0u }; i < len; ++i)
		{
			// The bytes are deterministic and range over 0 to 252. Different seeds make the two
			// messages differ, so any reordering or loss changes the concatenation.
			bytes[i] = static_cast<char>((i * 13u + seed) % 253u);
		}

		return bytes;
	}

	const uint8_t* data(const std::string& bytes)
	{
		return reinterpret_cast<const uint8_t*>(bytes.data());
	}

	class UnixStreamSocketHandleTest : public LoopTest
	{
	};
} // namespace

TEST_F(UnixStreamSocketHandleTest, FramingBufferLimits)
{
	const struct
	{
		const char* what;
		bool consume;
		std::string sent;
		std::vector<std::string> frames;
		size_t pending;
		std::string errors;
	} cases[] = {
		{ "frames consumed as they come", true, "AAAABBBBCCCCDD", { "AAAA", "BBBB", "CCCC" }, 2u, "" },
		{ "one byte of room left", false, "1234567", {}, 7u, "" },
		{ "filled and not drained",
			false,
			"12345678",
			{},
			8u,
			"UnixStreamSocketHandle::OnUvReadAlloc() | no available space in the buffer\n"
			"UnixStreamSocketHandle::OnUvRead() | read error, closing the pipe: no buffer space "
			"available\n" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);

		SocketPair pair;
		int closedCalls { 0 };
		// The 8-byte capacity means 7 bytes leave one byte of room and 8 fill the buffer.
		TestPipe pipe(pair.TakeWorkerEnd(), 8u, UnixStreamSocketHandle::Role::CONSUMER);

		pipe.consume = c.consume;
		pipe.closedCalls = &closedCalls;

		ASSERT_EQ(
			send(pair.Peer(), c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));

		::testing::internal::CaptureStderr();
		// Waits until every sent byte is accounted for, either as a whole frame or as pending
		// data.
		ASSERT_TRUE(this->RunUntil(
			[&] { return pipe.frames.size() * FrameSize + pipe.Pending() == c.sent.size(); }));
		// One more non-blocking pass gives any pending error or close report a chance to run
		// before the checks.
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

		EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errors);
		EXPECT_EQ(pipe.frames, c.frames);
		EXPECT_EQ(pipe.Pending(), c.pending);
		// The closed hook runs only in the error case, and exactly once.
		EXPECT_EQ(closedCalls, c.errors.empty() ? 0 : 1);
		EXPECT_EQ(pipe.IsClosed(), !c.errors.empty());
		EXPECT_EQ(pipe.HasErrorOccurred(), !c.errors.empty());
	}
}

TEST_F(UnixStreamSocketHandleTest, PeerEndIsReportedOnceWithoutALine)
{
	SocketPair pair;
	int closedCalls { 0 };
	// Heap-allocated because the hook deletes it.
	auto* pipe = new TestPipe(pair.TakeWorkerEnd(), 64u, UnixStreamSocketHandle::Role::CONSUMER);

	pipe->closedCalls = &closedCalls;
	// Deleting itself from the hook is safe.
	pipe->deleteOnClosed = true;

	::testing::internal::CaptureStderr();
	// Closing the peer gives EOF on the worker end. That closes the pipe without an error line and
	// calls the hook once.
	pair.ClosePeer();

	ASSERT_TRUE(this->RunUntil([&] { return closedCalls > 0; }));
	// An extra pass shows that no second report follows.
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(closedCalls, 1);
}

TEST_F(UnixStreamSocketHandleTest, CloseFlushesQueuedWritesInOrder)
{
	SocketPair pair;
	auto* pipe = new TestPipe(pair.TakeWorkerEnd(), 0u, UnixStreamSocketHandle::Role::PRODUCER);
	int closedCalls { 0 };

	pipe->closedCalls = &closedCalls;
	// A 4 KiB send buffer makes the kernel take only part of the 1 MiB message, forcing the queue.
	pipe->SetSendBufferSize(4096u);

	// The kernel takes part of the first message; the rest of it and all of the
	// second queue up behind.
	const std::string first = pattern(1048576u, 1u);
	const std::string second = pattern(65536u, 2u);

	pipe->Write(data(first), first.size());
	pipe->Write(data(second), second.size());
	// A zero-length write adds nothing, and the write after Close is dropped, so the peer receives
	// exactly first + second.
	pipe->Write(data(second), 0u);
	pipe->Close();
	pipe->Write(data("late"), 4u);
	// Deleting right after Close still lets the queued bytes reach the peer, and the closed hook
	// is never called.
	delete pipe;

	std::string received;

	// Drain turns true only on EOF, which comes after the queue has flushed and the worker end has
	// closed.
	ASSERT_TRUE(this->RunUntil([&] { return pair.Drain(received); }));
	EXPECT_TRUE(received == first + second) << "received " << received.size() << " bytes";
	EXPECT_EQ(closedCalls, 0);
}

TEST_F(UnixStreamSocketHandleTest, WriteErrorsClosePipe)
{
	SocketPair pair;
	int closedCalls { 0 };
	TestPipe pipe(pair.TakeWorkerEnd(), 0u, UnixStreamSocketHandle::Role::PRODUCER);

	pipe.closedCalls = &closedCalls;
	pipe.SetSendBufferSize(4096u);
	pipe.Write(data(pattern(1048576u, 3u)), 1048576u);

	// The peer goes away with the rest still queued.
	::testing::internal::CaptureStderr();
	// Closing the peer with most of the message still queued makes the pending write fail with a
	// broken pipe.
	pair.ClosePeer();

	ASSERT_TRUE(this->RunUntil([&] { return closedCalls > 0; }));

	EXPECT_EQ(
		::testing::internal::GetCapturedStderr(),
		"UnixStreamSocketHandle::OnUvWriteError() | write error, closing the pipe: broken pipe\n");
	EXPECT_TRUE(pipe.IsClosed());
	// A peer that went away is no error of ours.
	EXPECT_FALSE(pipe.HasErrorOccurred());
}

TEST_F(UnixStreamSocketHandleTest, RefusedWriteClosesThePipeAndReportsFromTheLoop)
{
	const struct
	{
		const char* name;
		bool deleteInHook;
		bool deleteBeforeReport;
		int closedCalls;
	} cases[] = {
		{ "object kept", false, false, 1 },
		{ "deleted in the hook", true, false, 1 },
		{ "deleted before the report", false, true, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		int fds[2];

		// fds[0] is the read end of a one-way pipe, so any write on it fails.
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);

		// A producer on the read end of a pipe cannot write at all.
		int closedCalls { 0 };
		auto* pipe = new TestPipe(fds[0], 0u, UnixStreamSocketHandle::Role::PRODUCER);

		pipe->closedCalls = &closedCalls;
		pipe->deleteOnClosed = c.deleteInHook;

		::testing::internal::CaptureStderr();
		// Both the immediate try and the uv_write fallback fail during this call, so the pipe is
		// already closed with an error when Write returns.
		pipe->Write(data("frame"), 5u);

		EXPECT_EQ(
			::testing::internal::GetCapturedStderr(),
			"UnixStreamSocketHandle::Write() | uv_try_write() failed, trying uv_write(): broken pipe\n"
			"UnixStreamSocketHandle::Write() | uv_write() failed: broken pipe\n");
		// Write's caller still holds the object: the hook, which may delete it,
		// has not run yet.
		EXPECT_EQ(closedCalls, 0);
		EXPECT_TRUE(pipe->IsClosed());
		EXPECT_TRUE(pipe->HasErrorOccurred());

		// These calls come after the pipe was closed by the failure. The table's expected
		// closedCalls checks that they trigger no extra report.
		pipe->Write(data("late"), 4u);
		pipe->Close();

		// Deleting before the loop runs cancels the deferred report, so this case expects 0 calls.
		if (c.deleteBeforeReport)
		{
			delete pipe;
		}

		// Waits until the loop has closed every handle, so any deferred report has run.
		ASSERT_TRUE(this->RunUntil([this] { return this->Handles().empty(); }));
		EXPECT_EQ(closedCalls, c.closedCalls);

		// Only the kept case still owns the object: in the hook case it deleted itself.
		if (!c.deleteInHook && !c.deleteBeforeReport)
		{
			delete pipe;
		}

		// The write end was never given to the handle, so the test closes it.
		close(fds[1]);
	}
}

TEST_F(UnixStreamSocketHandleTest, BadDescriptorOrSizeThrows)
{
	::testing::internal::CaptureStderr();

	try
	{
		// uv_pipe_open rejects -1, so the constructor logs and throws before the object exists.
		TestPipe pipe(-1, 64u, UnixStreamSocketHandle::Role::CONSUMER);
		ADD_FAILURE() << "no error thrown";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "uv_pipe_open() failed: bad file descriptor");
	}

	SocketPair pair;
	TestPipe pipe(pair.TakeWorkerEnd(), 64u, UnixStreamSocketHandle::Role::CONSUMER);

	try
	{
		// A size of zero is rejected, as with the UDP socket.
		pipe.SetRecvBufferSize(0u);
		ADD_FAILURE() << "no error thrown";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "invalid size: 0");
	}

	EXPECT_EQ(
		::testing::internal::GetCapturedStderr(),
		"UnixStreamSocketHandle::UnixStreamSocketHandle() | throwing QuorvelError: uv_pipe_open() "
		"failed: bad file descriptor\n"
		"UnixStreamSocketHandle::SetRecvBufferSize() | throwing QuorvelTypeError: invalid size: 0\n");
}
