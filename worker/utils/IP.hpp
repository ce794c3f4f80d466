#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace Utils
{
	class IP
	{
	public:
		// Longest IP text (an IPv6 address with an embedded IPv4 one).
		static constexpr size_t MaxIpLength { 45u };

	public:
		// AF_INET, AF_INET6 or, for anything that is not an IP text (host names
		// included), AF_UNSPEC.
		static int GetFamily(const std::string& ip);
		// The address must be AF_INET or AF_INET6, as the socket layer gives it.
		static void
		GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port);
		static size_t GetAddressLen(const struct sockaddr* addr);
		// Fills `storage` with the IP and port; throws QuorvelError when `ip` is
		// not an IP.
		static void FillAddress(const std::string& ip, uint16_t port, struct sockaddr_storage& storage);
		// Rewrites `ip` in its canonical text form and returns a copy; throws
		// QuorvelTypeError, leaving `ip` unchanged, when it is not an IP.
		static std::string NormalizeIp(std::string& ip);
	};
} // namespace Utils
