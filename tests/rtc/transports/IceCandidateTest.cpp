/*
 * Checks how IceCandidate computes its priority and how it writes itself into a FlatBuffers table.
 * The fixture binds a real UDP socket and a real TCP server to an ephemeral loopback port.
 * Candidates are built on them, and Fill reads the finished table back so each field can be
 * compared with the socket it came from.
 */
#include "rtc/transports/IceCandidate.hpp"

#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	using RTC::ICE::IceCandidate;

	// Implements the socket and connection listener interfaces with empty handlers, only so the
	// fixture can be passed as the listener when the UDP socket and TCP server are created; no
	// traffic flows in these tests.
	class IceCandidateTest : public LoopTest,
													 public RTC::UdpSocket::Listener,
													 public RTC::TcpServer::Listener,
													 public RTC::TcpConnection::Listener
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			std::string udpIp { "127.0.0.1" };
			std::string tcpIp { "127.0.0.1" };

			// Port 0 lets the OS pick a free port, so the tests compare against GetLocalPort()
			// rather than a fixed number.
			this->udpSocket =
				std::make_unique<RTC::UdpSocket>(this, udpIp, 0u, RTC::Transport::SocketFlags {});
			this->tcpServer =
				std::make_unique<RTC::TcpServer>(this, this, tcpIp, 0u, RTC::Transport::SocketFlags {});
		}

		void TearDown() override
		{
			// Both sockets are released before the loop fixture is torn down.
			this->udpSocket.reset();
			this->tcpServer.reset();
			LoopTest::TearDown();
		}

		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* /*data*/, size_t /*len*/, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
		}
		void OnRtcTcpConnectionClosed(
			RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* /*connection*/) override
		{
		}
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* /*connection*/, const uint8_t* /*data*/, size_t /*len*/,
			size_t /*bufferLen*/) override
		{
		}

		static const FBS::WebRtcTransport::IceCandidate*
		Fill(const IceCandidate& candidate, flatbuffers::FlatBufferBuilder& builder)
		{
			// A builder holds one finished buffer and the returned table points into it. The
			// builder must therefore outlive the pointer, and each candidate needs its own
			// builder.
			builder.Finish(candidate.FillBuffer(builder));

			return flatbuffers::GetRoot<FBS::WebRtcTransport::IceCandidate>(builder.GetBufferPointer());
		}

		std::unique_ptr<RTC::UdpSocket> udpSocket;
		std::unique_ptr<RTC::TcpServer> tcpServer;
	};
} // namespace

TEST(IceCandidatePriority, HostPriorityOfLocalPreferences)
{
	// Type preference 64, component 1.
	EXPECT_EQ(IceCandidate::ComputePriority(10000u), 1076302079u);
	// The local preference sits above the low byte: 64·2^24 + 10000·2^8 + 255 = 1076302079. A drop
	// of 100 in preference therefore lowers the priority by 100·256 = 25600.
	EXPECT_EQ(IceCandidate::ComputePriority(10000u) - IceCandidate::ComputePriority(9900u), 25600u);
	// The extremes show the three parts never overlap. Preference 0 leaves only 0x40 in the top
	// byte and 0xFF in the low byte, and 0xFFFF fills exactly the two middle bytes.
	EXPECT_EQ(IceCandidate::ComputePriority(0u), 0x400000FFu);
	EXPECT_EQ(IceCandidate::ComputePriority(0xFFFFu), 0x40FFFFFFu);
}

TEST_F(IceCandidateTest, UdpCandidateTableHasNoTcpType)
{
	const IceCandidate bound(this->udpSocket.get(), 1076302079u);
	// The third argument is an announced address. The table carries it instead of the bound IP,
	// while the port and foundation still come from the socket.
	const IceCandidate announced(this->udpSocket.get(), 1076301079u, "198.51.100.7");
	flatbuffers::FlatBufferBuilder builder;

	const auto* table = Fill(bound, builder);

	EXPECT_EQ(table->foundation()->str(), "udpcandidate");
	EXPECT_EQ(table->priority(), 1076302079u);
	EXPECT_EQ(table->address()->str(), "127.0.0.1");
	EXPECT_EQ(table->protocol(), FBS::Transport::Protocol::UDP);
	EXPECT_EQ(table->port(), this->udpSocket->GetLocalPort());
	EXPECT_NE(table->port(), 0u);
	EXPECT_EQ(table->type(), FBS::WebRtcTransport::IceCandidateType::HOST);
	// UDP candidates leave the optional tcpType field unset, unlike TCP ones.
	EXPECT_FALSE(table->tcpType().has_value());

	flatbuffers::FlatBufferBuilder other;
	const auto* announcedTable = Fill(announced, other);

	EXPECT_EQ(announcedTable->address()->str(), "198.51.100.7");
	EXPECT_EQ(announcedTable->foundation()->str(), "udpcandidate");
	EXPECT_EQ(announcedTable->port(), this->udpSocket->GetLocalPort());
}

TEST_F(IceCandidateTest, TcpCandidateIsPassive)
{
	const IceCandidate bound(this->tcpServer.get(), 1076302079u);
	// An announced address may be a hostname, and GetAddress returns it exactly as given.
	const IceCandidate announced(this->tcpServer.get(), 1u, "example.com");
	flatbuffers::FlatBufferBuilder builder;

	const auto* table = Fill(bound, builder);

	EXPECT_EQ(table->foundation()->str(), "tcpcandidate");
	EXPECT_EQ(table->address()->str(), "127.0.0.1");
	EXPECT_EQ(table->protocol(), FBS::Transport::Protocol::TCP);
	EXPECT_EQ(table->port(), this->tcpServer->GetLocalPort());
	ASSERT_TRUE(table->tcpType().has_value());
	EXPECT_EQ(table->tcpType().value(), FBS::WebRtcTransport::IceCandidateTcpType::PASSIVE);

	EXPECT_EQ(announced.GetAddress(), "example.com");
	EXPECT_EQ(announced.GetProtocol(), RTC::TransportTuple::Protocol::TCP);
}
