/*
 * Tests TransportTuple, which pairs a local socket or TCP connection with a remote address and
 * protocol and hashes them with 64-bit FNV-1a. ExpectedHash lays out the 13 hashed bytes by hand,
 * so each hash check compares against an independent build of the input. The fixture binds a UDP
 * socket on an OS-chosen loopback port. TupleListener serves as UDP listener, TCP server listener
 * and TCP connection listener, recording the connection that delivered a frame and counting
 * closes. The tests cover the static hash and protocol conversions, copy and equality, flatbuffer
 * and log output, sending through a tuple, TCP tuples, and the abort when closing a UDP tuple's
 * connection.
 */
#include "rtc/transports/TransportTuple.hpp"

#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FBS/transport_generated.h"

#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	class TupleListener : public RTC::UdpSocket::Listener,
												public RTC::TcpServer::Listener,
												public RTC::TcpConnection::Listener
	{
	public:
		// Datagrams arriving at the fixture socket are ignored; tests only need its local side.
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* /*data*/, size_t /*len*/, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
		}
		void OnRtcTcpConnectionClosed(
			RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* /*connection*/) override
		{
			++this->closed;
		}
		// Any frame marks the connection as accepted and gives the test a pointer to build a TCP
		// tuple from.
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* tcpConnection, const uint8_t* /*data*/, size_t /*len*/,
			size_t /*bufferLen*/) override
		{
			this->connection = tcpConnection;
		}

	public:
		RTC::TcpConnection* connection { nullptr };
		size_t closed { 0u };
	};

	// uv_ip4_addr stores the port in network order, as the hash layout expects.
	struct sockaddr_in Remote(const char* ip, uint16_t port)
	{
		struct sockaddr_in addr
		{
		};

		uv_ip4_addr(ip, port, &addr);

		return addr;
	}

	// The hash input written out by hand: local then remote, address and port
	// in network order, then the protocol.
	uint64_t ExpectedHash(uint16_t localPort, const struct sockaddr_in& remote, uint8_t protocol)
	{
		uint8_t bytes[13] { 127u,
												0u,
												0u,
												1u,
												static_cast<uint8_t>(localPort >> 8),
												static_cast<uint8_t>(localPort & 0xFFu) };

		// sin_addr and sin_port are already in network order, so their stored bytes are copied as
		// they are.
		std::memcpy(bytes + 6, &remote.sin_addr, 4u);
		std::memcpy(bytes + 10, &remote.sin_port, 2u);
		// The tests pass 1 for UDP and 2 for TCP.
		bytes[12] = protocol;

		return RTC::TransportTuple::GenerateFnv1aHash(bytes, sizeof(bytes));
	}

	class TransportTupleTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			std::string ip { "127.0.0.1" };

			// Port 0 lets the OS choose; tests read it back with GetLocalPort.
			this->socket = std::make_unique<RTC::UdpSocket>(
				&this->listener, ip, uint16_t { 0u }, RTC::Transport::SocketFlags {});
		}

		void TearDown() override
		{
			this->socket.reset();

			LoopTest::TearDown();
		}

	protected:
		TupleListener listener;
		std::unique_ptr<RTC::UdpSocket> socket;
	};
} // namespace

TEST(TransportTupleHashTest, Fnv1aOfTheWorkedExampleAndOfNothing)
{
	const uint8_t udp[13] { 0xc0, 0x00, 0x02, 0x01, 0x9c, 0x40, 0xc6,
													0x33, 0x64, 0x07, 0x13, 0x88, 0x01 };
	uint8_t tcp[13];

	std::memcpy(tcp, udp, sizeof(udp));
	// Only the protocol byte changes, from 1 to 2, and the hash changes with it.
	tcp[12] = 0x02;

	EXPECT_EQ(RTC::TransportTuple::GenerateFnv1aHash(udp, sizeof(udp)), 13517110172118733988u);
	EXPECT_EQ(RTC::TransportTuple::GenerateFnv1aHash(tcp, sizeof(tcp)), 13517113470653618621u);
	// With no input, FNV-1a returns its 64-bit offset basis unchanged.
	EXPECT_EQ(RTC::TransportTuple::GenerateFnv1aHash(nullptr, 0u), 14695981039346656037u);
}

TEST(TransportTupleHashTest, ProtocolFromFbsReadsUnknownValuesAsTcp)
{
	using FbsProtocol = FBS::Transport::Protocol;

	EXPECT_EQ(
		RTC::TransportTuple::ProtocolFromFbs(FbsProtocol::UDP), RTC::TransportTuple::Protocol::UDP);
	EXPECT_EQ(
		RTC::TransportTuple::ProtocolFromFbs(FbsProtocol::TCP), RTC::TransportTuple::Protocol::TCP);
	// 0 and 3 are neither UDP nor TCP, and both come back as TCP.
	EXPECT_EQ(
		RTC::TransportTuple::ProtocolFromFbs(static_cast<FbsProtocol>(0)),
		RTC::TransportTuple::Protocol::TCP);
	EXPECT_EQ(
		RTC::TransportTuple::ProtocolFromFbs(static_cast<FbsProtocol>(3)),
		RTC::TransportTuple::Protocol::TCP);
	EXPECT_EQ(
		RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::TCP), FbsProtocol::TCP);
}

TEST_F(TransportTupleTest, UdpHashCoversBothEndsAndACopyOutlivesTheAddress)
{
	// Allocated on the heap so the test can free it while the copy below is still in use.
	auto remote = std::make_unique<struct sockaddr_in>(Remote("127.0.0.1", 5004u));
	const RTC::TransportTuple tuple(
		this->socket.get(), reinterpret_cast<struct sockaddr*>(remote.get()));

	// 1 marks UDP in the hand-built hash input.
	EXPECT_EQ(tuple.GetHash(), ExpectedHash(this->socket->GetLocalPort(), *remote, 1u));

	const RTC::TransportTuple same(
		this->socket.get(), reinterpret_cast<struct sockaddr*>(remote.get()));
	const auto otherAddr = Remote("127.0.0.1", 5005u);
	const RTC::TransportTuple other(
		this->socket.get(), reinterpret_cast<const struct sockaddr*>(&otherAddr));

	// Separate tuples over the same socket and address compare equal; a remote port one higher
	// does not.
	EXPECT_TRUE(tuple == same);
	EXPECT_FALSE(tuple == other);

	const RTC::TransportTuple copy(tuple);

	// The sender address of the datagram is gone; the copy keeps its own.
	std::memset(remote.get(), 0xAB, sizeof(*remote));
	// Overwriting the bytes before freeing them means any tuple still reading this memory would
	// yield a different address or hash.
	remote.reset();

	EXPECT_EQ(copy.GetHash(), same.GetHash());
	// Only the pointers are compared, so `same` is never read through its freed address.
	EXPECT_NE(copy.GetRemoteAddress(), same.GetRemoteAddress());

	RTC::TransportTuple rehashed(copy);

	// Hashing again from the copy's own address gives the original value, so the address bytes
	// survived the free intact.
	rehashed.GenerateHash();
	EXPECT_EQ(rehashed.GetHash(), tuple.GetHash());
}

TEST_F(TransportTupleTest, FillBufferAnnouncesWhileDumpShowsTheBoundIp)
{
	const auto remote = Remote("127.0.0.1", 5004u);
	RTC::TransportTuple tuple(this->socket.get(), reinterpret_cast<const struct sockaddr*>(&remote));

	// The announced address replaces the local IP only in FillBuffer output; Dump still prints the
	// bound IP.
	tuple.SetLocalAnnouncedAddress("media.example.com");

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(tuple.FillBuffer(builder));

	const auto* fbs = flatbuffers::GetRoot<FBS::Transport::Tuple>(builder.GetBufferPointer());

	EXPECT_EQ(fbs->localAddress()->str(), "media.example.com");
	EXPECT_EQ(fbs->localPort(), this->socket->GetLocalPort());
	EXPECT_EQ(fbs->remoteIp()->str(), "127.0.0.1");
	EXPECT_EQ(fbs->remotePort(), 5004u);
	EXPECT_EQ(fbs->protocol(), FBS::Transport::Protocol::UDP);

	TestLogSink sink;

	tuple.Dump(1);

	// Indent level 1 puts two spaces before the tags and four before each field.
	const std::vector<std::string> expected { "X  <TransportTuple>",
																						"X    localIp: 127.0.0.1",
																						"X    localPort: " +
																							std::to_string(this->socket->GetLocalPort()),
																						"X    remoteIp: 127.0.0.1",
																						"X    remotePort: 5004",
																						"X    protocol: udp",
																						"X    hash: " + std::to_string(tuple.GetHash()),
																						"X  </TransportTuple>" };

	EXPECT_EQ(sink.lines, expected);
}

TEST_F(TransportTupleTest, SendReachesTheRemoteAddress)
{
	std::string ip { "127.0.0.1" };
	struct Peer : RTC::UdpSocket::Listener
	{
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* data, size_t len, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
			this->received.assign(reinterpret_cast<const char*>(data), len);
		}
		std::string received;
	} peer;
	// A second loopback socket acts as the far end, so delivery can be observed.
	RTC::UdpSocket peerSocket(&peer, ip, uint16_t { 0u }, RTC::Transport::SocketFlags {});
	const auto remote = Remote("127.0.0.1", peerSocket.GetLocalPort());
	RTC::TransportTuple tuple(
		RTC::TransportTuple(this->socket.get(), reinterpret_cast<const struct sockaddr*>(&remote)));
	const std::string payload { "over the tuple" };
	bool sent { false };

	// Sends from the fixture socket to the peer's port; the callback stores whether the send
	// succeeded.
	tuple.Send(
		reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
		new UdpSocketHandle::OnSendCallback([&](bool ok) { sent = ok; }));

	// The loop has to run for the datagram to be read and for the send callback to fire.
	ASSERT_TRUE(this->RunUntil([&] { return peer.received == payload; }));
	EXPECT_TRUE(sent);
}

TEST_F(TransportTupleTest, TcpTupleDiffersFromUdpAndClosesItsConnection)
{
	std::string ip { "127.0.0.1" };
	RTC::TcpServer server(
		&this->listener, &this->listener, ip, uint16_t { 0u }, RTC::Transport::SocketFlags {});
	// A plain client socket, so the server accepts a real TCP connection.
	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	const auto serverAddr = Remote("127.0.0.1", server.GetLocalPort());

	ASSERT_EQ(
		connect(fd, reinterpret_cast<const struct sockaddr*>(&serverAddr), sizeof(serverAddr)), 0);

	// A frame with length 0x0001 and one payload byte, enough for the server to report a packet
	// and hand over the connection.
	const uint8_t frame[3] { 0u, 1u, 0x42u };

	ASSERT_EQ(send(fd, frame, sizeof(frame), 0), 3);
	ASSERT_TRUE(this->RunUntil([&] { return this->listener.connection != nullptr; }));

	RTC::TransportTuple tcpTuple(this->listener.connection);
	struct sockaddr_in clientAddr
	{
	};
	socklen_t len = sizeof(clientAddr);

	// The client's ephemeral address is the remote side of the server's tuple.
	getsockname(fd, reinterpret_cast<struct sockaddr*>(&clientAddr), &len);

	// 2 marks TCP, so this hash differs from the UDP one even for the same endpoints.
	EXPECT_EQ(tcpTuple.GetHash(), ExpectedHash(server.GetLocalPort(), clientAddr, 2u));

	// The close count is checked right after, without running the loop.
	tcpTuple.CloseTcpConnection();

	EXPECT_EQ(this->listener.closed, 1u);
	close(fd);
}

TEST_F(TransportTupleTest, CloseTcpConnectionOfAUdpTupleAborts)
{
	const auto remote = Remote("127.0.0.1", 5004u);
	RTC::TransportTuple tuple(this->socket.get(), reinterpret_cast<const struct sockaddr*>(&remote));

	// A UDP tuple has no connection to close; the process dies with this message.
	EXPECT_DEATH(tuple.CloseTcpConnection(), "cannot delete a UDP socket");
}
