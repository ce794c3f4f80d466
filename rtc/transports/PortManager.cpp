// Binds UDP sockets and listening TCP sockets for the worker, either on one given port or on a
// free port of a range. For a range, the protocol, the normalized bind address and the bounds are
// folded into a 64-bit hash that keys a thread-local map of PortRange records. Bind() marks the
// port it gets in that record, and Unbind() clears it again, dropping the record once it holds no
// port. Ports held by other processes are found only when the bind itself fails, and the search
// then moves on to the next port.
#define QV_CLASS "PortManager"

#include "rtc/transports/PortManager.hpp"

#include <cstring>
#include <netinet/in.h>

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/IP.hpp"

namespace RTC
{
	namespace
	{
		constexpr int PortManagerListenBacklog { 256 };

		const char* BindProtocolName(PortManager::Protocol protocol)
		{
			return protocol == PortManager::Protocol::UDP ? "udp" : "tcp";
		}

		// Runs once libuv has finished closing a handle whose bind failed. The handle was created
		// with new in CreateBindHandle(), so it is deleted here as the type it was created with.
		void PortManagerOnClose(uv_handle_t* handle)
		{
			if (handle->type == UV_UDP)
			{
				delete reinterpret_cast<uv_udp_t*>(handle);
			}
			else
			{
				delete reinterpret_cast<uv_tcp_t*>(handle);
			}
		}

		// The server handle listens again with its own callback.
		void PortManagerOnConnection(uv_stream_t* /*handle*/, int /*status*/) {}

		// Normalizes `ip` and fills `bindAddr` with it and port 0.
		int FillBindAddress(std::string& ip, struct sockaddr_storage& bindAddr)
		{
			// NormalizeIp rewrites the caller's string, so the normalized text is what error
			// messages and the caller of Bind() see.
			Utils::IP::NormalizeIp(ip);

			const int family = Utils::IP::GetFamily(ip);

			switch (family)
			{
				case AF_INET:
				{
					const int err =
						uv_ip4_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in*>(&bindAddr));

					if (err != 0)
					{
						ThrowError("uv_ip4_addr() failed: %s", uv_strerror(err));
					}

					break;
				}

				case AF_INET6:
				{
					const int err =
						uv_ip6_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in6*>(&bindAddr));

					if (err != 0)
					{
						ThrowError("uv_ip6_addr() failed: %s", uv_strerror(err));
					}

					break;
				}

				// Any family other than IPv4 or IPv6 throws, so callers only ever get AF_INET or
				// AF_INET6 back.
				default:
				{
					ThrowError("unknown IP family");
				}
			}

			return family;
		}

		void SetBindPort(struct sockaddr_storage& bindAddr, uint16_t port)
		{
			// Only AF_INET and AF_INET6 reach here, because FillBindAddress() throws on other
			// families. The port is stored in network byte order.
			if (bindAddr.ss_family == AF_INET)
			{
				reinterpret_cast<struct sockaddr_in*>(&bindAddr)->sin_port = htons(port);
			}
			else
			{
				reinterpret_cast<struct sockaddr_in6*>(&bindAddr)->sin6_port = htons(port);
			}
		}

		// A zeroed handle initialised on the loop; throws when libuv refuses.
		uv_handle_t* CreateBindHandle(PortManager::Protocol protocol)
		{
			if (protocol == PortManager::Protocol::UDP)
			{
				auto* handle = new uv_udp_t {};
				// UV_UDP_RECVMMSG lets libuv read several datagrams per system call where the
				// platform supports it.
				const int err = uv_udp_init_ex(DepLibUV::loop, handle, UV_UDP_RECVMMSG);

				if (err != 0)
				{
					// A handle whose init failed is not passed to uv_close(); the allocation is
					// deleted directly.
					delete handle;

					ThrowError("uv_udp_init_ex() failed: %s", uv_strerror(err));
				}

				return reinterpret_cast<uv_handle_t*>(handle);
			}

			auto* handle = new uv_tcp_t {};
			const int err = uv_tcp_init(DepLibUV::loop, handle);

			if (err != 0)
			{
				delete handle;

				ThrowError("uv_tcp_init() failed: %s", uv_strerror(err));
			}

			return reinterpret_cast<uv_handle_t*>(handle);
		}

		// Binds (and for TCP listens); on failure closes the handle and returns
		// libuv's error with the name of the call that failed.
		int BindOrClose(
			uv_handle_t* handle, PortManager::Protocol protocol, const struct sockaddr_storage& bindAddr,
			uint8_t flags, const char*& failedCall)
		{
			const auto* addr = reinterpret_cast<const struct sockaddr*>(&bindAddr);
			int err;

			if (protocol == PortManager::Protocol::UDP)
			{
				// failedCall is set before each call, so on error it names the last call that was
				// made.
				failedCall = "uv_udp_bind";
				err = uv_udp_bind(reinterpret_cast<uv_udp_t*>(handle), addr, flags);
			}
			else
			{
				failedCall = "uv_tcp_bind";
				err = uv_tcp_bind(reinterpret_cast<uv_tcp_t*>(handle), addr, flags);

				// A TCP handle listens only after it is bound. An error in either step is reported
				// under that step's name.
				if (err == 0)
				{
					failedCall = "uv_listen";
					err = uv_listen(
						reinterpret_cast<uv_stream_t*>(handle), PortManagerListenBacklog,
						PortManagerOnConnection);
				}
			}

			if (err != 0)
			{
				// The handle is freed later, in PortManagerOnClose(), so after an error the caller
				// must not touch it again.
				uv_close(handle, PortManagerOnClose);
			}

			return err;
		}
	} // namespace

	thread_local absl::flat_hash_map<uint64_t, PortManager::PortRange> PortManager::mapPortRanges;

	uv_handle_t* PortManager::Bind(
		Protocol protocol, std::string& ip, uint16_t port, RTC::Transport::SocketFlags flags)
	{
		struct sockaddr_storage bindAddr
		{
		};
		// A single-port bind records nothing in the range map.
		const int family = FillBindAddress(ip, bindAddr);

		SetBindPort(bindAddr, port);

		auto* handle = CreateBindHandle(protocol);
		const char* failedCall { nullptr };
		const int err = BindOrClose(
			handle, protocol, bindAddr, ConvertSocketFlags(flags, protocol, family), failedCall);

		if (err != 0)
		{
			ThrowError(
				"%s() failed [protocol:%s, ip:'%s', port:%hu]: %s", failedCall, BindProtocolName(protocol),
				ip.c_str(), port, uv_strerror(err));
		}

		return handle;
	}

	uv_handle_t* PortManager::Bind(
		Protocol protocol, std::string& ip, uint16_t minPort, uint16_t maxPort,
		RTC::Transport::SocketFlags flags, uint64_t& hash, uint16_t& boundPort)
	{
		// Checked first, so an inverted range never creates a map entry.
		if (maxPort < minPort)
		{
			ThrowTypeError("maxPort cannot be less than minPort");
		}

		struct sockaddr_storage bindAddr
		{
		};
		const int family = FillBindAddress(ip, bindAddr);

		// The same protocol, normalized address and bounds always give the same hash, so every
		// socket bound on that range shares one PortRange record.
		hash = GeneratePortRangeHash(protocol, &bindAddr, minPort, maxPort);

		auto& portRange = GetOrCreatePortRange(hash, minPort, maxPort);
		// At least one entry: the count does not wrap for a range of all ports.
		const size_t numPorts = portRange.ports.size();
		// A random start spreads sockets over the range. Example: for minPort 40000, maxPort 40003
		// and a random index of 3, the ports are tried in the order 40000, 40001, 40002, 40003,
		// and each index is tried at most once.
		size_t portIdx = Utils::Crypto::GetRandomInRange<size_t>(0u, numPorts - 1u);
		const uint8_t bindFlags = ConvertSocketFlags(flags, protocol, family);

		for (size_t attempt { 1u }; attempt <= numPorts; ++attempt)
		{
			// The index is incremented before it is used, so the random index itself is tried
			// last.
			portIdx = (portIdx + 1u) % numPorts;

			const auto port = static_cast<uint16_t>(minPort + portIdx);

			// Skips ports this thread already holds. It also skips port 0, which can only come up
			// at index 0 of a range that starts at 0.
			if (portRange.ports[portIdx] || port == 0u)
			{
				continue;
			}

			SetBindPort(bindAddr, port);

			auto* handle = CreateBindHandle(protocol);
			const char* failedCall { nullptr };
			const int err = BindOrClose(handle, protocol, bindAddr, bindFlags, failedCall);

			if (err == 0)
			{
				// A port is marked only after a successful bind. A port the system refused stays
				// free in the record and may be tried again by a later call.
				portRange.ports[portIdx] = true;
				++portRange.numUsedPorts;
				boundPort = port;

				return handle;
			}

			// These two errors would hit every port of the range alike, so the search stops
			// instead of trying the rest.
			if (err == UV_EADDRNOTAVAIL)
			{
				ThrowError(
					"port bind failed due to address not available [protocol:%s, ip:'%s', port:%hu, "
					"attempt:%zu/%zu]",
					BindProtocolName(protocol), ip.c_str(), port, attempt, numPorts);
			}

			if (err == UV_EMFILE)
			{
				ThrowError(
					"port bind failed due to too many open files [protocol:%s, ip:'%s', port:%hu, "
					"attempt:%zu/%zu]",
					BindProtocolName(protocol), ip.c_str(), port, attempt, numPorts);
			}

			// Taken by another process: the next one.
		}

		// Reached when every port was either held by this thread or failed with an error other
		// than the two above.
		ThrowError(
			"no more available ports [protocol:%s, ip:'%s', numAttempt:%zu]", BindProtocolName(protocol),
			ip.c_str(), numPorts);
	}

	void PortManager::Unbind(uint64_t hash, uint16_t port)
	{
		// An unknown hash is logged and ignored rather than asserted.
		auto it = mapPortRanges.find(hash);

		if (it == mapPortRanges.end())
		{
			LogError("hash %llu doesn't exist in the map", static_cast<unsigned long long>(hash));

			return;
		}

		auto& portRange = it->second;
		// Example: for the range 40000–40003, port 40002 has index 2.
		const size_t portIdx = static_cast<size_t>(port) - portRange.minPort;

		// A port below the range wraps to a huge index, caught here as well.
		Assert(portIdx < portRange.ports.size(), "port %hu is out of the range", port);
		Assert(portRange.ports.at(portIdx) == true, "port %hu is not used", port);
		Assert(portRange.numUsedPorts > 0u, "number of used ports is 0");

		portRange.ports[portIdx] = false;
		--portRange.numUsedPorts;

		// The record goes away with its last port, so a later Bind() on the same range starts from
		// a fresh vector with every port free.
		if (portRange.numUsedPorts == 0u)
		{
			mapPortRanges.erase(it);
		}
	}

	uint64_t PortManager::GeneratePortRangeHash(
		Protocol protocol, const struct sockaddr_storage* bindAddr, uint16_t minPort, uint16_t maxPort)
	{
		// Layout: minPort is in bits 48–63 and maxPort in bits 32–47, with address bits below
		// them. Bit 0 marks TCP and bit 1 marks IPv6; the address has both bits cleared so that
		// they stay free for those marks.
		uint64_t hash = (static_cast<uint64_t>(minPort) << 48) | (static_cast<uint64_t>(maxPort) << 32);

		switch (bindAddr->ss_family)
		{
			case AF_INET:
			{
				const auto* addr = reinterpret_cast<const struct sockaddr_in*>(bindAddr);
				const auto* bytes = reinterpret_cast<const uint8_t*>(&addr->sin_addr);
				// The bytes are read one at a time, so the value does not depend on the host's
				// byte order.
				const uint32_t address =
					bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);

				hash |= address & ~uint32_t { 3u };

				break;
			}

			case AF_INET6:
			{
				const auto* addr = reinterpret_cast<const struct sockaddr_in6*>(bindAddr);
				const auto* bytes = reinterpret_cast<const uint8_t*>(&addr->sin6_addr);
				uint32_t x { 0u };

				// The four 32-bit words of the address are folded together by XOR. The fold is
				// ORed in twice: once shifted up 16 bits, and once in the low word with its two
				// low bits cleared. Bit 1 is then set to mark IPv6.
				for (size_t word { 0u }; word < 4u; ++word)
				{
					const uint8_t* b = bytes + (word * 4u);

					x ^= b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
				}

				hash |= (static_cast<uint64_t>(x) << 16) | (x & ~uint32_t { 3u }) | 2u;

				break;
			}

			default:
			{
				ThrowError("unknown IP family");
			}
		}

		if (protocol != Protocol::UDP)
		{
			hash |= 1u;
		}

		return hash;
	}

	PortManager::PortRange&
	PortManager::GetOrCreatePortRange(uint64_t hash, uint16_t minPort, uint16_t maxPort)
	{
		// An existing record is returned as it is; its size was fixed by the bounds that went into
		// the hash.
		auto it = mapPortRanges.find(hash);

		if (it != mapPortRanges.end())
		{
			return it->second;
		}

		// Counted wider than a port: a range of all 65,536 ports must not wrap to 0.
		const size_t numPorts = static_cast<size_t>(maxPort) - minPort + 1u;
		auto& portRange = mapPortRanges[hash];

		// All ports start free, and numUsedPorts starts at 0 from the struct's initializer.
		portRange.ports.assign(numPorts, false);
		portRange.minPort = minPort;

		return portRange;
	}

	uint8_t
	PortManager::ConvertSocketFlags(RTC::Transport::SocketFlags flags, Protocol protocol, int family)
	{
		uint8_t bindFlags { 0u };

		// The IPv6-only flag means nothing for an IPv4 address, so it is dropped there.
		if (family == AF_INET6 && flags.ipv6Only)
		{
			bindFlags |= protocol == Protocol::UDP ? static_cast<uint8_t>(UV_UDP_IPV6ONLY)
																						 : static_cast<uint8_t>(UV_TCP_IPV6ONLY);
		}

		// Reuse applies to UDP only; a TCP bind ignores udpReusePort.
		if (protocol == Protocol::UDP && flags.udpReusePort)
		{
			bindFlags |= UV_UDP_REUSEADDR;
		}

		return bindFlags;
	}

	void PortManager::Dump(int indentation)
	{
		LogDump(indentation, "<PortManager>");

		for (const auto& [hash, portRange] : mapPortRanges)
		{
			LogDump(indentation + 1, "<PortRange>");
			LogDump(indentation + 1, "  hash: %llu", static_cast<unsigned long long>(hash));
			LogDump(indentation + 1, "  minPort: %hu", portRange.minPort);
			// maxPort is not stored but recomputed from the vector size. Example: minPort 40000
			// with 4 entries gives 40003.
			LogDump(indentation + 1, "  maxPort: %zu", portRange.minPort + portRange.ports.size() - 1u);
			LogDump(indentation + 1, "  numUsedPorts: %hu", portRange.numUsedPorts);
			LogDump(indentation + 1, "</PortRange>");
		}

		LogDump(indentation, "</PortManager>");
	}

	size_t PortManager::GetNumUsedPorts(uint64_t hash)
	{
		auto it = mapPortRanges.find(hash);

		// A range is erased when its last port is released, so 0 also covers a range that existed
		// earlier.
		return it == mapPortRanges.end() ? 0u : it->second.numUsedPorts;
	}
} // namespace RTC
