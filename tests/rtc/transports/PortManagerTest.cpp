/*
 * Checks how UDP sockets and TCP servers take ports through RTC::PortManager: the hash that names
 * a port range, one bind per port within a range, used-port counts that rise on bind and fall when
 * a socket is destroyed, fixed ports that skip the manager, argument checks, the choice among
 * range, port and configured range in a ListenInfo, the dump lines, and aborts on a bad unbind.
 * Range counts live in the manager and outlast a single test, so each test reads counts only for
 * the hash its own socket returns. FreshPort supplies a port the system just freed, so most tests
 * can bind a known port.
 */
#include "rtc/transports/PortManager.hpp"

#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <string>

#include <gtest/gtest.h>

#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	using Protocol = RTC::PortManager::Protocol;

	// Sockets need a listener to be built; this one ignores every packet because these tests only
	// bind ports.
	class NullUdpListener : public RTC::UdpSocket::Listener
	{
	public:
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* /*data*/, size_t /*len*/, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
		}
	};

	// One object serves as both the server listener and the connection listener that the TcpServer
	// constructor takes.
	class NullTcpListener : public RTC::TcpServer::Listener, public RTC::TcpConnection::Listener
	{
	public:
		void OnRtcTcpConnectionClosed(
			RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* /*connection*/) override
		{
		}
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* /*connection*/, const uint8_t* /*data*/, size_t /*len*/,
			size_t /*bufferLen*/) override
		{
		}
	};

	// Parses a numeric address with port 0 into storage large enough for either family. It tries
	// IPv4 first and falls back to IPv6, and the test fails if neither form parses.
	struct sockaddr_storage Address(const char* ip)
	{
		struct sockaddr_storage addr
		{
		};

		// uv_ip4_addr returns non-zero on text that is not dotted IPv4, such as "::1", which then
		// goes to the IPv6 parser.
		if (uv_ip4_addr(ip, 0, reinterpret_cast<struct sockaddr_in*>(&addr)) != 0)
		{
			EXPECT_EQ(uv_ip6_addr(ip, 0, reinterpret_cast<struct sockaddr_in6*>(&addr)), 0);
		}

		return addr;
	}

	// A port the system just handed out and took back: free for a moment.
	uint16_t FreshPort()
	{
		NullUdpListener listener;
		std::string ip { "127.0.0.1" };
		// Port 0 lets the system pick the port. The socket closes when the function returns, so
		// only the port number survives.
		RTC::UdpSocket socket(&listener, ip, uint16_t { 0u }, RTC::Transport::SocketFlags {});

		return socket.GetLocalPort();
	}

	// Runs fn and returns the message of a thrown QuorvelError, or "no error" when nothing is
	// thrown. Any other exception type passes through to the test.
	std::string ErrorOf(const std::function<void()>& fn)
	{
		try
		{
			fn();
		}
		catch (const QuorvelError& error)
		{
			return error.what();
		}

		return "no error";
	}

	class PortManagerTest : public LoopTest
	{
	protected:
		NullUdpListener udpListener;
		NullTcpListener tcpListener;
		// Default-built flags, used wherever a test does not care about socket options.
		RTC::Transport::SocketFlags flags;
	};
} // namespace

TEST(PortManagerHashTest, RangeHashTellsProtocolFamilyAndAddress)
{
	const auto v4 = Address("192.0.2.1");

	// UDP over IPv4 puts 0 in the two low bits of the hash.
	EXPECT_EQ(
		RTC::PortManager::GeneratePortRangeHash(Protocol::UDP, &v4, 10000u, 59999u),
		0x2710EA5F010200C0u);
	EXPECT_EQ(
		RTC::PortManager::GeneratePortRangeHash(Protocol::TCP, &v4, 10000u, 59999u),
		0x2710EA5F010200C1u);

	// The two low bits of the first octet are not part of the range's identity.
	const auto v4Neighbour = Address("195.0.2.1");

	EXPECT_EQ(
		RTC::PortManager::GeneratePortRangeHash(Protocol::UDP, &v4Neighbour, 10000u, 59999u),
		RTC::PortManager::GeneratePortRangeHash(Protocol::UDP, &v4, 10000u, 59999u));

	const auto v6 = Address("::1");
	const uint64_t v6Hash = RTC::PortManager::GeneratePortRangeHash(Protocol::UDP, &v6, 1000u, 2000u);

	// IPv6 sets the low two bits to 2, so a v6 range can never share a hash with a v4 range.
	EXPECT_EQ(v6Hash & 3u, 2u);
	// x = 0x01000000 (the last word, read little-endian).
	EXPECT_EQ(
		v6Hash, (uint64_t { 1000u } << 48) | (uint64_t { 2000u } << 32) |
							(uint64_t { 0x01000000u } << 16) | 0x01000000u | 2u);
}

TEST_F(PortManagerTest, OnePortRangeServesOneSocketAtATime)
{
	const uint16_t port = FreshPort();
	std::string ip { "127.0.0.1" };
	// Receives the hash of the range the socket was bound in. Later checks use it to read the
	// count.
	uint64_t hash { 0u };
	auto socket =
		std::make_unique<RTC::UdpSocket>(&this->udpListener, ip, port, port, this->flags, hash);

	EXPECT_EQ(socket->GetLocalPort(), port);
	EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(hash), 1u);

	uint64_t hash2 { 0u };

	// The range holds one port, so the manager tries it once, finds it in use, and reports
	// numAttempt:1.
	EXPECT_EQ(
		ErrorOf([&] { RTC::UdpSocket(&this->udpListener, ip, port, port, this->flags, hash2); }),
		"no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]");

	// Destroying the only socket is expected to release the port and drop the range.
	socket.reset();

	// The range went away with its last port; the port is free again.
	EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(hash), 0u);
	socket = std::make_unique<RTC::UdpSocket>(&this->udpListener, ip, port, port, this->flags, hash);
	EXPECT_EQ(socket->GetLocalPort(), port);
}

TEST_F(PortManagerTest, RangeOfAllPortsBindsAndNeverPortZero)
{
	std::string ip { "127.0.0.1" };
	uint64_t hash { 0u };

	{
		// A range covering every port. The bound port must not be 0, which would mean the system
		// chose one.
		RTC::UdpSocket socket(&this->udpListener, ip, 0u, 65535u, this->flags, hash);

		EXPECT_NE(socket.GetLocalPort(), 0u);
		EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(hash), 1u);
	}

	// The socket's scope ended, so its port has been given back.
	EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(hash), 0u);

	// A range holding port 0 alone has nothing to bind.
	EXPECT_EQ(
		ErrorOf([&] { RTC::UdpSocket(&this->udpListener, ip, 0u, 0u, this->flags, hash); }),
		"no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]");
}

TEST_F(PortManagerTest, RangeSocketsGetDistinctPortsAndReturnThem)
{
	std::string ip { "127.0.0.1" };
	const uint16_t minPort = FreshPort();
	// A two-port range starting at the freshly freed port.
	const auto maxPort = static_cast<uint16_t>(minPort + 1u);
	uint64_t udpHash { 0u };
	uint64_t tcpHash { 0u };
	RTC::UdpSocket first(&this->udpListener, ip, minPort, maxPort, this->flags, udpHash);
	// Another process may hold the second port; the range then has one.
	std::unique_ptr<RTC::UdpSocket> second;

	try
	{
		second = std::make_unique<RTC::UdpSocket>(
			&this->udpListener, ip, minPort, maxPort, this->flags, udpHash);
		EXPECT_NE(second->GetLocalPort(), first.GetLocalPort());
		EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(udpHash), 2u);
	}
	catch (const QuorvelError& error)
	{
		// Both ports were tried, one held by `first` and one by some other process, so the error
		// reports two attempts.
		EXPECT_STREQ(
			error.what(), "no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:2]");
	}

	// Over TCP the same bounds are another range.
	{
		// Same IP and bounds as the UDP range, but the protocol makes it a separate range with its
		// own count.
		RTC::TcpServer server(
			&this->tcpListener, &this->tcpListener, ip, minPort, maxPort, this->flags, tcpHash);

		// Worked example: if udpHash ends in binary 00, tcpHash is the same value with the last
		// bit set to 1.
		EXPECT_EQ(tcpHash, udpHash | 1u);
		EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(tcpHash), 1u);
	}

	EXPECT_EQ(RTC::PortManager::GetNumUsedPorts(tcpHash), 0u);
}

TEST_F(PortManagerTest, FixedPortIsNotRecordedAndFailsWhenTaken)
{
	const uint16_t port = FreshPort();
	std::string ip { "127.0.0.1" };
	// Without bounds and a hash argument, the bind does not go through a range, so no count is
	// kept.
	RTC::UdpSocket socket(&this->udpListener, ip, port, this->flags);

	const std::string error =
		ErrorOf([&] { RTC::UdpSocket(&this->udpListener, ip, port, this->flags); });

	// Only the prefix is checked, because the text after ": " comes from libuv's error string.
	// rfind(…, 0) equals 0 only when the error starts with the prefix.
	EXPECT_EQ(
		error.rfind(
			"uv_udp_bind() failed [protocol:udp, ip:'127.0.0.1', port:" + std::to_string(port) + "]: ",
			0u),
		0u)
		<< error;
}

TEST_F(PortManagerTest, PortReuseLetsTwoFixedSocketsShareAPort)
{
	const uint16_t port = FreshPort();
	std::string ip { "127.0.0.1" };
	// Second flag set. Per the test name, this lets a second socket bind the same fixed port.
	const RTC::Transport::SocketFlags reuse { false, true };
	RTC::UdpSocket first(&this->udpListener, ip, port, reuse);
	RTC::UdpSocket second(&this->udpListener, ip, port, reuse);

	EXPECT_EQ(second.GetLocalPort(), port);
}

TEST_F(PortManagerTest, BadArgumentsAreRefused)
{
	std::string ip { "127.0.0.1" };
	uint64_t hash { 0u };

	// A range whose min is above its max is rejected before any bind.
	EXPECT_THROW(
		RTC::UdpSocket(&this->udpListener, ip, 2000u, 1000u, this->flags, hash), QuorvelTypeError);

	std::string notAnIp { "localhost" };

	// Only numeric addresses are accepted, so a host name is refused.
	EXPECT_THROW(RTC::UdpSocket(&this->udpListener, notAnIp, 0u, this->flags), QuorvelTypeError);
}

TEST_F(PortManagerTest, ListenInfoChoosesRangeThenPortThenConfiguredRange)
{
	SettingsGuard guard;
	const uint16_t port = FreshPort();

	// Narrows the configured range to one known port. This is the range used when the ListenInfo
	// gives neither a range nor a port.
	Settings::configuration.rtcMinPort = port;
	Settings::configuration.rtcMaxPort = port;

	RTC::Transport::ListenInfo info;

	info.ip = "0:0:0:0:0:0:0:1";

	// Neither a range nor a port: the configured range (one port here).
	std::unique_ptr<RTC::UdpSocket> configured(
		RTC::UdpSocket::FromListenInfo(&this->udpListener, info));

	EXPECT_EQ(info.ip, "::1");
	EXPECT_EQ(configured->GetLocalPort(), port);
	configured.reset();

	// A range with one bound only counts as none: the fixed port.
	info.port = port;
	info.portRange.min = 1u;
	info.sendBufferSize = 65536u;

	std::unique_ptr<RTC::UdpSocket> fixed(RTC::UdpSocket::FromListenInfo(&this->udpListener, info));

	EXPECT_EQ(fixed->GetLocalPort(), port);
	// Checked with GE because the system may grant a larger send buffer than requested.
	EXPECT_GE(fixed->GetSendBufferSize(), 65536u);
	fixed.reset();

	// Both bounds: the range, port or not.
	info.portRange.min = port;
	info.portRange.max = port;

	std::unique_ptr<RTC::UdpSocket> ranged(RTC::UdpSocket::FromListenInfo(&this->udpListener, info));

	EXPECT_EQ(ranged->GetLocalPort(), port);
}

TEST_F(PortManagerTest, DumpListsRanges)
{
	TestLogSink sink;
	std::string ip { "127.0.0.1" };
	const uint16_t port = FreshPort();
	uint64_t hash { 0u };
	// A one-port range, so its dump block shows equal min and max and one used port.
	RTC::UdpSocket socket(&this->udpListener, ip, port, port, this->flags, hash);

	RTC::PortManager::Dump();

	// Earlier ranges of this thread may be listed as well (a range whose only
	// bind failed stays, empty): this one's block is looked for.
	const std::vector<std::string> block { "X  <PortRange>",
																				 "X    hash: " + std::to_string(hash),
																				 "X    minPort: " + std::to_string(port),
																				 "X    maxPort: " + std::to_string(port),
																				 "X    numUsedPorts: 1",
																				 "X  </PortRange>" };

	// At least the opening and closing tags, which frame whatever ranges are listed.
	ASSERT_GE(sink.lines.size(), 2u);
	EXPECT_EQ(sink.lines.front(), "X<PortManager>");
	EXPECT_EQ(sink.lines.back(), "X</PortManager>");
	// std::search looks for the six lines as one contiguous run anywhere between the tags.
	EXPECT_NE(
		std::search(sink.lines.begin(), sink.lines.end(), block.begin(), block.end()),
		sink.lines.end());
}

TEST_F(PortManagerTest, UnbindOfAPortNotHandedOutAborts)
{
	std::string ip { "127.0.0.1" };
	const uint16_t port = FreshPort();
	uint64_t hash { 0u };
	RTC::UdpSocket socket(&this->udpListener, ip, port, port, this->flags, hash);

	// An unknown range is only logged.
	RTC::PortManager::Unbind(hash + 4u, port);

	// Each death test runs the call in a child process, so the parent's socket and range stay
	// intact for the next check. Ports on either side of the one-port range are outside it.
	EXPECT_DEATH(
		RTC::PortManager::Unbind(hash, static_cast<uint16_t>(port + 1u)), "out of the range");
	EXPECT_DEATH(
		RTC::PortManager::Unbind(hash, static_cast<uint16_t>(port - 1u)), "out of the range");
}
