/*
 * Runs a TcpServer on a loopback port against a raw client socket and checks how TcpConnection
 * splits the byte stream into frames, each a 2-byte big-endian length followed by that many
 * payload bytes. FrameRecorder is both the server listener and the connection listener: it
 * collects every delivered payload, the buffer length reported with it, and the number of closed
 * connections. RawClient sends without blocking and keeps whatever the kernel refuses in
 * `pending`. AwaitPackets calls Flush between loop turns, so a large write drains while the server
 * reads. SetUp waits for the accepted connection before any test sends, and TearDown closes the
 * client before the server.
 */
#include "rtc/transports/TcpConnection.hpp"

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/transports/PortManager.hpp"
#include "rtc/transports/TcpServer.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	// Every framed packet and every closed connection.
	class FrameRecorder : public RTC::TcpServer::Listener, public RTC::TcpConnection::Listener
	{
	public:
		// Keeps the last connection that delivered a frame so a test can reply on it, and copies
		// each payload into a string alongside its reported buffer length.
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* tcpConnection, const uint8_t* data, size_t len, size_t bufferLen) override
		{
			this->connection = tcpConnection;
			this->packets.emplace_back(reinterpret_cast<const char*>(data), len);
			this->bufferLens.push_back(bufferLen);
		}

		// Only counts the closes; tests compare the count and the server's own connection total.
		void OnRtcTcpConnectionClosed(
			RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* /*connection*/) override
		{
			++this->closed;
		}

	public:
		RTC::TcpConnection* connection { nullptr };
		std::vector<std::string> packets;
		std::vector<size_t> bufferLens;
		size_t closed { 0u };
	};

	// A raw TCP client on 127.0.0.1.
	class RawClient
	{
	public:
		// A blocking connect to loopback returns once the kernel finishes the handshake; the
		// server only sees the connection when the loop runs, which SetUp does next.
		explicit RawClient(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM, 0))
		{
			struct sockaddr_in addr
			{
			};

			// uv_ip4_addr fills the family and stores the port in network order.
			uv_ip4_addr("127.0.0.1", port, &addr);
			EXPECT_EQ(connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
		}
		~RawClient() { close(this->fd); }
		RawClient(const RawClient&) = delete;
		RawClient& operator=(const RawClient&) = delete;

		void Send(const std::string& bytes) const
		{
			size_t sent { 0u };

			while (sent < bytes.size())
			{
				// With MSG_DONTWAIT a full socket buffer makes send return -1 at once instead of
				// waiting, so the loop stops and the unsent tail goes to `pending`.
				const ssize_t n = send(this->fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);

				if (n > 0)
				{
					sent += static_cast<size_t>(n);
				}
				else
				{
					// The loop is not running here: a large write goes in pieces that
					// the server drains between them.
					break;
				}
			}

			// Overwrites any earlier `pending`, so a previous large Send must be flushed before
			// the next one; the short writes sent back to back in these tests go out at once.
			this->pending = bytes.substr(sent);
		}

		// Sends what did not fit; true once all is out.
		bool Flush() const
		{
			if (this->pending.empty())
			{
				return true;
			}

			// One attempt per call; RunUntil calls it again between loop turns until the server
			// has read enough to make room.
			const ssize_t n = send(this->fd, this->pending.data(), this->pending.size(), MSG_DONTWAIT);

			if (n > 0)
			{
				this->pending.erase(0u, static_cast<size_t>(n));
			}

			return this->pending.empty();
		}

		std::string Receive() const
		{
			char chunk[256];
			// An empty result means nothing was waiting, so callers append and poll rather than
			// block.
			const ssize_t n = recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

			return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : std::string();
		}

	public:
		int fd;
		// Mutable because Send, Flush and Receive are const.
		mutable std::string pending;
	};

	// Prefix is the size high byte first, e.g. "first" becomes 0x00 0x05 followed by the five
	// letters.
	std::string Frame(const std::string& payload)
	{
		std::string frame;

		frame.push_back(static_cast<char>(payload.size() >> 8));
		frame.push_back(static_cast<char>(payload.size() & 0xFF));

		return frame + payload;
	}

	// Byte i is seed plus i mod 97, so any dropped, repeated or shifted byte breaks the string
	// comparison.
	std::string Payload(size_t len, char seed)
	{
		std::string payload(len, '\0');

		for (size_t i { 0u }; i < len; ++i)
		{
			payload[i] = static_cast<char>(seed + (i % 97u));
		}

		return payload;
	}

	class TcpConnectionTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			std::string ip { "127.0.0.1" };

			// Port 0 lets the OS choose a free port, which GetLocalPort reports; the recorder
			// fills both listener roles.
			this->server = std::make_unique<RTC::TcpServer>(
				&this->recorder, &this->recorder, ip, uint16_t { 0u }, RTC::Transport::SocketFlags {});
			this->client = std::make_unique<RawClient>(this->server->GetLocalPort());

			// Every test starts with exactly one accepted connection, so a byte sent can never
			// arrive before the server is reading.
			ASSERT_TRUE(this->RunUntil([&] { return this->server->GetNumConnections() == 1u; }));
		}

		void TearDown() override
		{
			this->client.reset();
			this->server.reset();

			LoopTest::TearDown();
		}

		bool AwaitPackets(size_t count)
		{
			// False until Flush has pushed out every pending byte and at least `count` payloads
			// have arrived.
			return this->RunUntil(
				[&] { return this->client->Flush() && this->recorder.packets.size() >= count; });
		}

	protected:
		FrameRecorder recorder;
		std::unique_ptr<RTC::TcpServer> server;
		std::unique_ptr<RawClient> client;
	};
} // namespace

TEST_F(TcpConnectionTest, TwoFramesInOneWriteArriveInOrder)
{
	this->client->Send(Frame("first") + Frame("second"));

	ASSERT_TRUE(this->AwaitPackets(2u));
	EXPECT_EQ(this->recorder.packets, (std::vector<std::string> { "first", "second" }));
	// 65536 is the buffer length the connection reports with each packet; the largest-frame tests
	// are sized against it.
	EXPECT_EQ(this->recorder.bufferLens, (std::vector<size_t> { 65536u, 65536u }));
}

TEST_F(TcpConnectionTest, SplitLengthPrefixAndSplitPayloadWaitForTheirLastByte)
{
	const std::string second = Frame("split across reads");

	// The first byte of the second frame's prefix rides with the first frame.
	this->client->Send(Frame("a") + second.substr(0u, 1u));
	// The server now holds a single prefix byte that cannot yet say how long the next frame is.
	ASSERT_TRUE(this->AwaitPackets(1u));

	// "split across reads" is 18 bytes, so the frame is 20: this sends the second prefix byte plus
	// 5 payload bytes, and the last 13 follow, so no packet is delivered until the final byte.
	this->client->Send(second.substr(1u, 6u));
	this->client->Send(second.substr(7u));
	ASSERT_TRUE(this->AwaitPackets(2u));

	EXPECT_EQ(this->recorder.packets, (std::vector<std::string> { "a", "split across reads" }));
}

TEST_F(TcpConnectionTest, ZeroLengthFrameIsSkipped)
{
	// An empty frame is just two zero bytes; only "after" is delivered, so waiting for one packet
	// is enough.
	this->client->Send(Frame("") + Frame("after"));

	ASSERT_TRUE(this->AwaitPackets(1u));
	EXPECT_EQ(this->recorder.packets, (std::vector<std::string> { "after" }));
}

TEST_F(TcpConnectionTest, LargestFrameFillsTheBufferExactlyAndEmptiesIt)
{
	// 65534 payload bytes plus the 2-byte prefix make 65536, exactly the buffer length.
	const std::string largest = Payload(65534u, 'A');

	this->client->Send(Frame(largest));
	ASSERT_TRUE(this->AwaitPackets(1u));

	// The buffer starts again at 0: a second largest frame fits once more.
	this->client->Send(Frame("x") + Frame(largest));
	// The 3-byte "x" frame comes first, so the second largest frame fits only if consumed bytes
	// have been cleared.
	ASSERT_TRUE(this->AwaitPackets(3u));

	// Checked with ASSERT so the indexing below cannot go out of range.
	ASSERT_EQ(this->recorder.packets.size(), 3u);
	EXPECT_EQ(this->recorder.packets[0], largest);
	EXPECT_EQ(this->recorder.packets[1], "x");
	EXPECT_EQ(this->recorder.packets[2], largest);
	EXPECT_EQ(this->recorder.closed, 0u);
}

TEST_F(TcpConnectionTest, FrameTooLongForTheBufferClosesTheConnection)
{
	// 65535 bytes plus the prefix make 65537, one more than the buffer holds; "before" is complete
	// first and still gets delivered.
	this->client->Send(Frame("before") + Frame(Payload(65535u, 'B')));

	ASSERT_TRUE(this->RunUntil(
		[&]
		{
			// The result is ignored: once the server closes, the rest of the oversize frame may
			// never go out.
			this->client->Flush();

			return this->recorder.closed == 1u;
		}));
	EXPECT_EQ(this->recorder.packets, (std::vector<std::string> { "before" }));
	EXPECT_EQ(this->server->GetNumConnections(), 0u);
}

TEST_F(TcpConnectionTest, SendFramesWithTheLength)
{
	this->client->Send(Frame("hello"));
	ASSERT_TRUE(this->AwaitPackets(1u));

	std::vector<bool> results;
	const std::string reply { "reply" };
	// 65536 bytes cannot be described by a 16-bit length, so this Send reports false.
	const std::string tooLong(65536u, 'z');

	this->recorder.connection->Send(
		reinterpret_cast<const uint8_t*>(reply.data()), reply.size(),
		new TcpConnectionHandle::OnWriteCallback([&](bool written) { results.push_back(written); }));
	this->recorder.connection->Send(
		reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size(),
		new TcpConnectionHandle::OnWriteCallback([&](bool written) { results.push_back(written); }));

	std::string received;

	ASSERT_TRUE(this->RunUntil(
		[&]
		{
			// 7 bytes are the 2-byte prefix plus the 5 of "reply"; the rejected message adds
			// nothing to the wire.
			received += this->client->Receive();

			return received.size() >= 7u;
		}));
	EXPECT_EQ(received, Frame("reply"));
	// Callbacks record in call order: the framed reply succeeded, the oversize one failed.
	EXPECT_EQ(results, (std::vector<bool> { true, false }));
}
