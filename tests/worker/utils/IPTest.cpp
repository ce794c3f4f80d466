/*
 * Tests Utils::IP. It covers family detection from text, normalisation into lowercase compressed
 * form, and the family, address, port and length read from sockaddr structures. Those structures
 * are built by libuv or returned by the kernel for a bound socket. An unknown family is expected
 * to abort the process with a logged message, which the death tests check.
 */
#include "worker/utils/IP.hpp"

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <uv.h>

#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "worker/QuorvelTypeError.hpp"

TEST(UtilsIP, GetFamily)
{
	// Anything other than a literal IPv4 or IPv6 address gives AF_UNSPEC: trailing spaces, a short
	// dotted quad, and the 12-byte string whose NUL is kept by the length constructor.
	const struct
	{
		std::string ip;
		int family;
	} cases[] = {
		{ "127.0.0.1", AF_INET },
		{ "::1", AF_INET6 },
		{ "::ffff:1.2.3.4", AF_INET6 },
		{ "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", AF_INET6 }, // 45 characters
		{ "localhost", AF_UNSPEC },
		{ "", AF_UNSPEC },
		{ "1.2.3", AF_UNSPEC },
		{ "256.0.0.1", AF_UNSPEC },
		{ "1.2.3.4 ", AF_UNSPEC },
		{ std::string("1.2.3.4\0junk", 12), AF_UNSPEC },
		// libuv drops an IPv6 zone before parsing, so only the length check
		// stops a text that is far too long.
		{ "::1%" + std::string(41u, 'x'), AF_INET6 },
		{ "::1%" + std::string(42u, 'x'), AF_UNSPEC },
	};

	// Zone cases: "::1%" plus 41 characters is 45 long and passes, while 42 make 46 and are
	// refused.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ip);

		EXPECT_EQ(Utils::IP::GetFamily(c.ip), c.family);
	}
}

TEST(UtilsIP, NormalizeIp)
{
	TestLogSink sink;

	// A leading zero in an octet is refused just like a malformed address.
	const struct
	{
		std::string ip;
		std::string expected;
		const char* error;
	} cases[] = {
		{ "0:0:0:0:0:0:0:1", "::1", nullptr },
		{ "::FFFF:1.2.3.4", "::ffff:1.2.3.4", nullptr },
		{ "2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", nullptr },
		{ "127.0.0.1", "127.0.0.1", nullptr },
		{ "1.2.3", "", "invalid IP '1.2.3'" },
		{ "01.2.3.4", "", "invalid IP '01.2.3.4'" },
		{ "localhost", "", "invalid IP 'localhost'" },
		{ "", "", "invalid IP ''" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ip);

		// A copy, because NormalizeIp rewrites its argument in place on success, and the original
		// is compared again on failure.
		std::string ip = c.ip;

		try
		{
			const std::string result = Utils::IP::NormalizeIp(ip);

			EXPECT_EQ(c.error, nullptr) << "did not throw";
			EXPECT_EQ(result, c.expected);
			EXPECT_EQ(ip, c.expected);
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
			// A refused address leaves the caller's string exactly as given.
			EXPECT_EQ(ip, c.ip);
		}
	}
}

TEST(UtilsIP, AddressInfoAndLength)
{
	struct sockaddr_in addr4;
	struct sockaddr_in6 addr6;

	// The ports are given in host order; GetAddressInfo must hand them back the same, and 65535
	// checks the top of uint16_t.
	ASSERT_EQ(uv_ip4_addr("192.0.2.1", 5004, &addr4), 0);
	ASSERT_EQ(uv_ip6_addr("2001:db8::ffff:1", 65535, &addr6), 0);

	const struct
	{
		const struct sockaddr* addr;
		int family;
		const char* ip;
		uint16_t port;
		// 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
		size_t length;
	} cases[] = {
		{ reinterpret_cast<const struct sockaddr*>(&addr4), AF_INET, "192.0.2.1", 5004u, 16u },
		{ reinterpret_cast<const struct sockaddr*>(&addr6), AF_INET6, "2001:db8::ffff:1", 65535u, 28u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ip);

		int family { AF_UNSPEC };
		std::string ip;
		uint16_t port { 0u };

		Utils::IP::GetAddressInfo(c.addr, family, ip, port);

		EXPECT_EQ(family, c.family);
		EXPECT_EQ(ip, c.ip);
		EXPECT_EQ(port, c.port);
		EXPECT_EQ(Utils::IP::GetAddressLen(c.addr), c.length);
	}
}

TEST(UtilsIP, AddressOfABoundSocket)
{
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(fd, 0);

	struct sockaddr_in bindAddr;
	// Port 0 lets the kernel choose a free port, so the expected port is read back through
	// getsockname and must not be 0.
	ASSERT_EQ(uv_ip4_addr("127.0.0.1", 0, &bindAddr), 0);
	ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&bindAddr), sizeof(bindAddr)), 0);

	struct sockaddr_storage bound = {};
	socklen_t boundLen = sizeof(bound);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &boundLen), 0);
	// Closing early is fine, since the checks read only the copied address in bound.
	close(fd);

	const auto* addr = reinterpret_cast<const struct sockaddr*>(&bound);
	int family { AF_UNSPEC };
	std::string ip;
	uint16_t port { 0u };

	Utils::IP::GetAddressInfo(addr, family, ip, port);

	EXPECT_EQ(family, AF_INET);
	EXPECT_EQ(ip, "127.0.0.1");
	EXPECT_EQ(port, ntohs(reinterpret_cast<const struct sockaddr_in*>(&bound)->sin_port));
	EXPECT_NE(port, 0u);
	// The length must match the one the kernel reported.
	EXPECT_EQ(Utils::IP::GetAddressLen(addr), boundLen);
}

TEST(UtilsIP, UnknownFamilyAborts)
{
	// The expected messages print the family number, which is AF_UNIX's value 1.
	struct sockaddr_un unixAddr = {};
	unixAddr.sun_family = AF_UNIX;
	const auto* addr = reinterpret_cast<const struct sockaddr*>(&unixAddr);

	int family { AF_UNSPEC };
	std::string ip;
	uint16_t port { 0u };

	EXPECT_DEATH(
		Utils::IP::GetAddressInfo(addr, family, ip, port),
		"\\(ABORT\\) Utils::IP::GetAddressInfo\\(\\) \\| unknown network family: 1");
	EXPECT_DEATH(
		Utils::IP::GetAddressLen(addr),
		"\\(ABORT\\) Utils::IP::GetAddressLen\\(\\) \\| unknown network family: 1");
}
