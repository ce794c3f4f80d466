// Converts between IP address text and socket address structures through libuv's parsers and
// formatters. GetFamily is the gate: NormalizeIp and FillAddress first classify the text with it,
// then parse it for that family, and throw for anything else. GetAddressInfo and GetAddressLen
// read structures the socket layer filled, and abort on any family other than IPv4 or IPv6. Every
// text buffer holds MaxIpLength characters plus the NUL.
#define QV_CLASS "Utils::IP"

#include "worker/utils/IP.hpp"

#include <netinet/in.h>

#include <uv.h>

#include "worker/Logger.hpp"

namespace
{
	// Room for the longest text and its NUL.
	constexpr size_t IpBufferSize { Utils::IP::MaxIpLength + 1u };
} // namespace

namespace Utils
{
	// Text longer than MaxIpLength cannot be an address, so it is rejected before any parsing.
	// IPv4 is tried first, so a dotted quad is never classified as IPv6.
	int IP::GetFamily(const std::string& ip)
	{
		// A NUL inside the text would end what libuv parses early and let
		// "1.2.3.4\0junk" pass for an address.
		if (ip.size() > IP::MaxIpLength || ip.find('\0') != std::string::npos)
		{
			return AF_UNSPEC;
		}

		// Sized for an IPv6 address, so one scratch buffer serves both parse attempts; what is
		// parsed into it is discarded.
		uint8_t binary[sizeof(struct in6_addr)];

		if (uv_inet_pton(AF_INET, ip.c_str(), binary) == 0)
		{
			return AF_INET;
		}

		if (uv_inet_pton(AF_INET6, ip.c_str(), binary) == 0)
		{
			return AF_INET6;
		}

		return AF_UNSPEC;
	}

	void IP::GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port)
	{
		char ipBuffer[IpBufferSize] = {};
		int err { 0 };

		switch (addr->sa_family)
		{
			case AF_INET:
			{
				const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);

				err = uv_inet_ntop(AF_INET, &addr4->sin_addr, ipBuffer, sizeof(ipBuffer));
				// The port is stored in network byte order and is returned in host order.
				port = ntohs(addr4->sin_port);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);

				err = uv_inet_ntop(AF_INET6, &addr6->sin6_addr, ipBuffer, sizeof(ipBuffer));
				port = ntohs(addr6->sin6_port);

				break;
			}

			default:
			{
				Abort("unknown network family: %d", static_cast<int>(addr->sa_family));
			}
		}

		if (err != 0)
		{
			Abort("uv_inet_ntop() failed: %s", uv_strerror(err));
		}

		// The family and the text are written only after formatting has succeeded.
		family = addr->sa_family;
		ip.assign(ipBuffer);
	}

	size_t IP::GetAddressLen(const struct sockaddr* addr)
	{
		switch (addr->sa_family)
		{
			case AF_INET:
			{
				return sizeof(struct sockaddr_in);
			}

			case AF_INET6:
			{
				return sizeof(struct sockaddr_in6);
			}

			default:
			{
				Abort("unknown network family: %d", static_cast<int>(addr->sa_family));
			}
		}
	}

	std::string IP::NormalizeIp(std::string& ip)
	{
		char ipBuffer[IpBufferSize] = {};

		// Parsing the text and printing it back gives one text per address, e.g. "2001:0DB8:0::1"
		// becomes "2001:db8::1". The port is passed as 0 because only the address is printed.
		switch (IP::GetFamily(ip))
		{
			case AF_INET:
			{
				struct sockaddr_in addr4;

				int err = uv_ip4_addr(ip.c_str(), 0, &addr4);

				if (err != 0)
				{
					ThrowTypeError("uv_ip4_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				err = uv_ip4_name(&addr4, ipBuffer, sizeof(ipBuffer));

				if (err != 0)
				{
					ThrowTypeError("uv_ipv4_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			case AF_INET6:
			{
				struct sockaddr_in6 addr6;

				int err = uv_ip6_addr(ip.c_str(), 0, &addr6);

				if (err != 0)
				{
					ThrowTypeError("uv_ip6_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				err = uv_ip6_name(&addr6, ipBuffer, sizeof(ipBuffer));

				if (err != 0)
				{
					ThrowTypeError("uv_ipv6_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			default:
			{
				ThrowTypeError("invalid IP '%s'", ip.c_str());
			}
		}

		// Reached only when no branch threw, so on failure `ip` keeps its old text.
		ip.assign(ipBuffer);

		return ip;
	}

	void IP::FillAddress(const std::string& ip, uint16_t port, struct sockaddr_storage& storage)
	{
		// libuv writes a sockaddr_in or sockaddr_in6 at the start of the storage, which is large
		// enough for either, with the port in network byte order.
		switch (Utils::IP::GetFamily(ip))
		{
			case AF_INET:
			{
				const int err =
					uv_ip4_addr(ip.c_str(), port, reinterpret_cast<struct sockaddr_in*>(&storage));

				if (err != 0)
				{
					ThrowError("uv_ip4_addr() failed: %s", uv_strerror(err));
				}

				break;
			}

			case AF_INET6:
			{
				const int err =
					uv_ip6_addr(ip.c_str(), port, reinterpret_cast<struct sockaddr_in6*>(&storage));

				if (err != 0)
				{
					ThrowError("uv_ip6_addr() failed: %s", uv_strerror(err));
				}

				break;
			}

			default:
			{
				ThrowError("invalid IP '%s'", ip.c_str());
			}
		}
	}
} // namespace Utils
