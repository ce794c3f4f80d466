/*
 * Runs TcpServerHandle and its connections against real loopback sockets. TestTcpServer binds to a
 * system-chosen port, creates a TestTcpConnection for each incoming connection and records each
 * reported close. Every connection shares one Record that holds the received bytes, the closes,
 * and optional hooks run on read and on close. Client is a plain socket on the far side. Accept
 * and RunUntil step the loop until a condition holds, and Drain pulls whatever the client can read
 * so far.
 */
#include "worker/handles/TcpServerHandle.hpp"

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	class TestTcpConnection;

	// What the server and its connections saw; outlives the connections.
	struct Record
	{
		// One entry per reported close, with the flags read from the connection at report time.
		struct Close
		{
			bool byPeer;
			bool error;
		};

		// Read buffer size for each new connection; it must be set before the server accepts,
		// since connections take it at construction.
		size_t bufferSize { 65536u };
		// When true, each read is appended and the buffer emptied. When false, the buffer keeps
		// piling up and received is replaced by its whole content.
		bool consume { true };
		std::string received;
		std::vector<Close> closes;
		// Set at each accept and never cleared, so it points at the newest connection.
		TestTcpConnection* last { nullptr };
		std::function<void(TestTcpConnection*)> onRead;
		std::function<void(TcpConnectionHandle*)> onClosed;
	};

	class TestTcpConnection : public TcpConnectionHandle
	{
	public:
		explicit TestTcpConnection(Record* shared)
				: TcpConnectionHandle(shared->bufferSize), record(shared)
		{
		}

		using TcpConnectionHandle::ErrorReceiving;
		using TcpConnectionHandle::InternalClose;

		void UserOnTcpConnectionRead() override
		{
			// Copies every byte the buffer holds now; bufferDataLength counts them.
			const std::string bytes(reinterpret_cast<const char*>(this->buffer), this->bufferDataLength);

			if (this->record->consume)
			{
				this->record->received.append(bytes);
				// Emptying the buffer makes room for the next read; without it the buffer fills
				// up.
				this->bufferDataLength = 0u;
			}
			else
			{
				this->record->received = bytes;
			}

			if (this->record->onRead)
			{
				this->record->onRead(this);
			}
		}

	private:
		Record* record;
	};

	class TestTcpServer : public TcpServerHandle
	{
	public:
		// bindTcp runs first so the base receives an already bound handle.
		explicit TestTcpServer(Record* shared) : TcpServerHandle(bindTcp()), record(shared) {}

		void UserOnTcpConnectionAlloc() override
		{
			// The connection is created here and handed to AcceptTcpConnection; record.last lets
			// tests reach it.
			this->record->last = new TestTcpConnection(this->record);
			this->AcceptTcpConnection(this->record->last);
		}

		void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) override
		{
			// The flags are read during the report, before the connection goes away.
			this->record->closes.push_back(
				{ connection->IsClosedByPeer(), connection->HasErrorOccurred() });

			if (this->record->onClosed)
			{
				this->record->onClosed(connection);
			}
		}

	private:
		static uv_tcp_t* bindTcp()
		{
			// Not freed here; it is passed to the server base.
			auto* handle = new uv_tcp_t;
			struct sockaddr_in addr
			{
			};

			EXPECT_EQ(uv_tcp_init(DepLibUV::loop, handle), 0);
			EXPECT_EQ(uv_ip4_addr("127.0.0.1", 0, &addr), 0);
			// Port 0 lets the system pick a free port, which GetLocalPort reads back.
			EXPECT_EQ(uv_tcp_bind(handle, reinterpret_cast<const struct sockaddr*>(&addr), 0u), 0);

			return handle;
		}

	private:
		Record* record;
	};

	// A plain socket connected to the server, closed with the object.
	class Client
	{
	public:
		explicit Client(uint16_t port, int recvBufferSize = 0) : fd(socket(AF_INET, SOCK_STREAM, 0))
		{
			struct sockaddr_in addr
			{
			};

			// Set before connect, so the small buffer applies from the start of the connection.
			if (recvBufferSize > 0)
			{
				setsockopt(this->fd, SOL_SOCKET, SO_RCVBUF, &recvBufferSize, sizeof(recvBufferSize));
			}

			uv_ip4_addr("127.0.0.1", port, &addr);
			// connect can return before the server's loop has accepted, which is why Accept steps
			// the loop afterwards.
			EXPECT_EQ(connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
		}
		~Client() { this->Close(); }

		void Close()
		{
			// Safe to call twice: the fd is marked -1 after the first close.
			if (this->fd >= 0)
			{
				close(this->fd);
				this->fd = -1;
			}
		}

		// Goes away abruptly: the connection is reset instead of ended.
		void Reset()
		{
			const struct linger abort
			{
				// Linger on with a zero timeout, so close resets the connection.
				1, 0
			};

			setsockopt(this->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
			this->Close();
		}

		uint16_t Port() const
		{
			struct sockaddr_in addr
			{
			};
			socklen_t len = sizeof(addr);

			getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len);

			// The client's own port, which the server connection should report as its peer port.
			return ntohs(addr.sin_port);
		}

		void Send(const std::string& bytes) const
		{
			EXPECT_EQ(send(this->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
		}

		// Appends what is readable now; true once the peer ended the stream.
		bool Drain()
		{
			char chunk[65536];

			for (;;)
			{
				// Non-blocking, so the loop ends as soon as nothing more is queued.
				const ssize_t n = recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

				if (n == 0)
				{
					return true;
				}

				if (n < 0)
				{
					// The reset flag sticks, so later calls that only see an empty socket still
					// return true.
					this->reset = this->reset || errno == ECONNRESET;

					// Any other error, such as nothing readable yet, returns false unless a reset
					// was seen before.
					return this->reset;
				}

				this->received.append(chunk, static_cast<size_t>(n));
			}
		}

	public:
		int fd;
		std::string received;
		bool reset { false };
	};

	std::string pattern(size_t len, size_t seed)
	{
		std::string bytes(len, '\0');

		for (size_t i { 0u }; i < len; ++i)
		{
			// Worked: seed 1 gives 1, 8, 15, ...; the two buffers use different seeds so a swapped
			// or repeated part shows up.
			bytes[i] = static_cast<char>((i * 7u + seed) % 251u);
		}

		return bytes;
	}

	const uint8_t* data(const std::string& bytes)
	{
		// The pointer is valid only while bytes lives.
		return reinterpret_cast<const uint8_t*>(bytes.data());
	}

	class TcpServerHandleTest : public LoopTest
	{
	protected:
		// Connects a client and waits until the server has accepted it.
		TestTcpConnection* Accept(TestTcpServer& server, Record& record, Client& client)
		{
			const size_t before = server.GetNumConnections();

			EXPECT_GE(client.fd, 0);
			EXPECT_TRUE(this->RunUntil([&] { return server.GetNumConnections() > before; }));

			// Set by UserOnTcpConnectionAlloc during the accept just waited for.
			return record.last;
		}

		// Blocks, without running the loop, until the connection's socket has
		// taken the peer's reset, so that no read reports it first.
		static bool AwaitReset(TcpConnectionHandle* connection)
		{
			uv_os_fd_t fd;

			if (uv_fileno(reinterpret_cast<uv_handle_t*>(connection->GetUvHandle()), &fd) != 0)
			{
				return false;
			}

			struct pollfd watched
			{
				fd, POLLIN, 0
			};

			// True only if the socket became ready within WatchdogMs and reports a hang-up; a
			// timeout gives false.
			return poll(&watched, 1, static_cast<int>(WatchdogMs)) == 1 &&
						 (watched.revents & POLLHUP) != 0;
		}
	};
} // namespace

TEST_F(TcpServerHandleTest, ReadsAndReportsPeerCloseOnce)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	auto* connection = this->Accept(server, record, client);

	ASSERT_NE(connection, nullptr);
	EXPECT_EQ(server.GetLocalIp(), "127.0.0.1");
	EXPECT_EQ(connection->GetLocalPort(), server.GetLocalPort());
	EXPECT_EQ(connection->GetPeerIp(), "127.0.0.1");
	EXPECT_EQ(connection->GetPeerPort(), client.Port());

	client.Send("hello");

	ASSERT_TRUE(this->RunUntil([&] { return record.received == "hello"; }));
	// 5 is the length of "hello".
	EXPECT_EQ(connection->GetRecvBytes(), 5u);

	client.Close();

	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	// One more loop turn would show any second close report.
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

	ASSERT_EQ(record.closes.size(), 1u);
	EXPECT_TRUE(record.closes[0].byPeer);
	EXPECT_FALSE(record.closes[0].error);
	EXPECT_EQ(server.GetNumConnections(), 0u);
}

// Both sockets get small buffers, so the kernel takes only part of a large two-buffer write and
// the handle queues the rest. In the first case the split falls inside the 1 MiB first buffer. In
// the second the 10-byte first buffer goes out whole and the split falls inside the second.
TEST_F(TcpServerHandleTest, PartialWriteQueuesExactlyTheRest)
{
	const struct
	{
		const char* what;
		size_t len1;
		size_t len2;
	} cases[] = {
		{ "rest starts in the first buffer", 1048576u, 1048576u },
		{ "rest starts in the second buffer", 10u, 2097152u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);

		Record record;
		TestTcpServer server(&record);
		// Small socket buffers make the kernel take only part of the write.
		Client client(server.GetLocalPort(), 4096);
		auto* connection = this->Accept(server, record, client);
		int sendBufferSize { 4096 };

		ASSERT_NE(connection, nullptr);
		// A non-zero value sets the size rather than reading it.
		uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(connection->GetUvHandle()), &sendBufferSize);

		const std::string first = pattern(c.len1, 1u);
		const std::string second = pattern(c.len2, 2u);
		std::vector<bool> results;

		connection->Write(
			data(first), c.len1, data(second), c.len2,
			new TcpConnectionHandle::OnWriteCallback([&](bool written) { results.push_back(written); }));

		// Queued, yet counted in full.
		EXPECT_TRUE(results.empty());
		EXPECT_EQ(connection->GetSentBytes(), c.len1 + c.len2);

		ASSERT_TRUE(this->RunUntil(
			[&]
			{
				// The client must keep reading, or the queued rest could never flush.
				client.Drain();

				return client.received.size() >= c.len1 + c.len2 && !results.empty();
			}));

		EXPECT_TRUE(client.received == first + second);
		// The callback runs once, only after the whole rest is written.
		EXPECT_EQ(results, std::vector<bool> { true });
	}
}

TEST_F(TcpServerHandleTest, NothingToWriteReportsFalse)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	auto* connection = this->Accept(server, record, client);
	std::vector<bool> results;
	const auto callback = [&]
	{
		return new TcpConnectionHandle::OnWriteCallback([&](bool written)
																										{ results.push_back(written); });
	};

	ASSERT_NE(connection, nullptr);

	// Nothing to write reports false.
	connection->Write(nullptr, 0u, nullptr, 0u, callback());

	// Closed but not yet deleted while its close is reported.
	record.onClosed = [&](TcpConnectionHandle* closed)
	{ closed->Write(data("x"), 1u, nullptr, 0u, callback()); };
	client.Close();

	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	// Both the empty write and the write on the closing connection report false.
	EXPECT_EQ(results, (std::vector<bool> { false, false }));
}

TEST_F(TcpServerHandleTest, WriteAfterCloseIsRefused)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	auto* connection = this->Accept(server, record, client);
	std::vector<bool> results;
	SettingsGuard settings;
	TestLogSink sink;

	ASSERT_NE(connection, nullptr);
	// At DEBUG the sink would catch even debug lines, so an empty sink shows the refused write
	// logs nothing.
	Settings::configuration.logLevel = LogLevel::DEBUG;

	connection->Write(data("reply"), 5u, nullptr, 0u, nullptr);
	// Closed by its subclass, so not reported: the server keeps the connection
	// after its libuv handle has finished closing and been freed.
	connection->InternalClose();

	// Waits until the client sees the stream end and only the server's tcp handle is left.
	ASSERT_TRUE(this->RunUntil([&] { return client.Drain() && this->Handles() == "tcp"; }));

	connection->Write(
		data("late"), 4u, nullptr, 0u,
		new TcpConnectionHandle::OnWriteCallback([&](bool written) { results.push_back(written); }));

	EXPECT_EQ(results, std::vector<bool> { false });
	// The refused write is not counted; 5 is "reply".
	EXPECT_EQ(connection->GetSentBytes(), 5u);
	// What was written before the close was still flushed.
	EXPECT_EQ(client.received, "reply");
	EXPECT_FALSE(client.reset);
	EXPECT_TRUE(record.closes.empty());
	EXPECT_TRUE(sink.lines.empty());
}

TEST_F(TcpServerHandleTest, BrokenPipeOnWriteClosesWithoutErrorAndReportsOnce)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	auto* connection = this->Accept(server, record, client);
	std::vector<bool> results;

	ASSERT_NE(connection, nullptr);

	client.Reset();

	ASSERT_TRUE(AwaitReset(connection));

	// The direct write takes the reset; the queued rest then fails with a broken
	// pipe.
	connection->Write(
		data("x"), 1u, nullptr, 0u,
		new TcpConnectionHandle::OnWriteCallback([&](bool written) { results.push_back(written); }));

	// The result comes from the loop, not from within Write.
	EXPECT_TRUE(results.empty());
	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

	EXPECT_EQ(results, std::vector<bool> { false });
	ASSERT_EQ(record.closes.size(), 1u);
	// The peer going away is not an error of ours: the close still tries a
	// graceful shutdown.
	EXPECT_FALSE(record.closes[0].error);
	EXPECT_FALSE(record.closes[0].byPeer);
	EXPECT_EQ(server.GetNumConnections(), 0u);
}

TEST_F(TcpServerHandleTest, FramingErrorInsideTheReadHookIsReportedOnce)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	bool closedAfterReport { false };

	this->Accept(server, record, client);

	// The connection stays readable until its read hook has returned.
	record.onRead = [&](TestTcpConnection* connection)
	{
		connection->ErrorReceiving();
		// The first call already marks it closed; the second must not report again.
		closedAfterReport = connection->IsClosed();
		connection->ErrorReceiving();
	};

	client.Send("garbage");

	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	EXPECT_TRUE(closedAfterReport);
	ASSERT_EQ(record.closes.size(), 1u);
	// A framing error is no socket error: the connection still shuts down
	// gracefully.
	EXPECT_FALSE(record.closes[0].error);
	EXPECT_FALSE(record.closes[0].byPeer);
	EXPECT_EQ(server.GetNumConnections(), 0u);
	ASSERT_TRUE(this->RunUntil([&] { return client.Drain(); }));
	EXPECT_FALSE(client.reset);
}

TEST_F(TcpServerHandleTest, ServerDeletedInsideAReadHookClosesEveryConnection)
{
	Record record;
	auto* server = new TestTcpServer(&record);
	Client client(server->GetLocalPort());
	bool closedAfterDelete { false };
	bool deleted { false };

	this->Accept(*server, record, client);

	Client other(server->GetLocalPort());

	this->Accept(*server, record, other);

	record.onRead = [&](TestTcpConnection* connection)
	{
		// Deleting the server closes both connections, including the one whose read hook is still
		// running.
		delete server;
		deleted = true;
		closedAfterDelete = connection->IsClosed();
	};

	client.Send("bye");

	ASSERT_TRUE(this->RunUntil([&] { return deleted; }));
	EXPECT_TRUE(closedAfterDelete);
	// Closed silently, and gracefully.
	EXPECT_TRUE(record.closes.empty());
	// Both clients see an orderly end, not a reset.
	ASSERT_TRUE(this->RunUntil([&] { return client.Drain() && other.Drain(); }));
	EXPECT_FALSE(client.reset);
	EXPECT_FALSE(other.reset);
}

TEST_F(TcpServerHandleTest, TriggerCloseTwiceShutsDownOnce)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());

	this->Accept(server, record, client);

	record.onRead = [&](TestTcpConnection* connection)
	{
		// The reply is queued before the close, and the shutdown must wait for it to flush.
		connection->Write(data("reply"), 5u, nullptr, 0u, nullptr);
		connection->TriggerClose();
		// A second TriggerClose on a closing connection is ignored, so only one close is recorded.
		connection->TriggerClose();
	};

	client.Send("request");

	ASSERT_TRUE(this->RunUntil([&] { return client.Drain(); }));
	ASSERT_EQ(record.closes.size(), 1u);
	EXPECT_FALSE(record.closes[0].byPeer);
	EXPECT_FALSE(record.closes[0].error);
	EXPECT_EQ(client.received, "reply");
	EXPECT_FALSE(client.reset);
}

TEST_F(TcpServerHandleTest, FullBufferClosesWithError)
{
	Record record;

	record.bufferSize = 16u;
	record.consume = false;

	TestTcpServer server(&record);
	Client client(server.GetLocalPort());

	this->Accept(server, record, client);
	client.Send(pattern(64u, 3u));

	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	// Only the first 16 of the 64 bytes fit, since nothing is consumed and the buffer stays full.
	EXPECT_EQ(record.received, pattern(16u, 3u));
	EXPECT_TRUE(record.closes[0].error);
	EXPECT_FALSE(record.closes[0].byPeer);
}

TEST_F(TcpServerHandleTest, DumpsDescribeServerAndConnection)
{
	Record record;
	TestTcpServer server(&record);
	Client client(server.GetLocalPort());
	auto* connection = this->Accept(server, record, client);
	const std::string serverPort = std::to_string(server.GetLocalPort());
	// The sink is made after Accept, so it catches only the dump lines.
	TestLogSink sink;

	ASSERT_NE(connection, nullptr);

	server.Dump(0);
	connection->Dump(0);

	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string> {
			"X<TcpServerHandle>", "X  local IP: 127.0.0.1", "X  local port: " + serverPort,
			"X  num connections: 1", "X  closed: no", "X</TcpServerHandle>", "X<TcpConnectionHandle>",
			"X  local IP: 127.0.0.1", "X  local port: " + serverPort, "X  remote IP: 127.0.0.1",
			"X  remote port: " + std::to_string(client.Port()), "X  closed: no",
			"X</TcpConnectionHandle>" }));
}

TEST_F(TcpServerHandleTest, BufferSizesMustBePositive)
{
	Record record;
	TestTcpServer server(&record);
	SettingsGuard settings;
	TestLogSink sink;

	EXPECT_THROW(server.SetSendBufferSize(0u), QuorvelTypeError);
	// 2147483648 is logged as -2147483648, so the check sees it as a negative int.
	EXPECT_THROW(server.SetRecvBufferSize(2147483648u), QuorvelTypeError);
	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string> {
			"ETcpServerHandle::SetSendBufferSize() | throwing QuorvelTypeError: invalid size: 0",
			"ETcpServerHandle::SetRecvBufferSize() | throwing QuorvelTypeError: invalid size: "
			"-2147483648" }));

	server.SetSendBufferSize(100000u);
	server.SetRecvBufferSize(100000u);

	// The kernel may keep more than asked for, for its bookkeeping.
	EXPECT_GE(server.GetSendBufferSize(), 100000u);
	EXPECT_GE(server.GetRecvBufferSize(), 100000u);
}

// A read hook that throws loses the bytes it was given, with a warning; the
// connection reads on and still closes and frees itself normally.
TEST_F(TcpServerHandleTest, ThrowingReadHookDropsTheBytesAndReadingGoesOn)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::rtp);
	Record record;

	// With nothing consumed, only the drop can empty the buffer between the two sends.
	record.consume = false;
	record.onRead = [](TestTcpConnection* /*connection*/)
	{ throw std::runtime_error("cannot frame"); };

	TestTcpServer server(&record);
	Client client(server.GetLocalPort());

	ASSERT_NE(this->Accept(server, record, client), nullptr);

	client.Send("bad");

	ASSERT_TRUE(this->RunUntil([&] { return !log.sink.lines.empty(); }));
	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> {
			"WUtils::CallbackGuard::OnException() | TcpConnectionHandle::onRead threw, input dropped: "
			"cannot frame" });

	record.onRead = nullptr;
	client.Send("good");

	// Without the drop the buffer would hold "badgood".
	ASSERT_TRUE(this->RunUntil([&] { return record.received == "good"; }));

	client.Close();

	ASSERT_TRUE(this->RunUntil([&] { return !record.closes.empty(); }));
	EXPECT_TRUE(record.closes[0].byPeer);
	EXPECT_EQ(server.GetNumConnections(), 0u);
}
