#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <uv.h>

#include "rtc/routing/Transport.hpp"

namespace RTC
{
	// Binds the worker's listening sockets. In a port range it starts at a
	// random port and remembers, per range and per thread, which ports its
	// sockets hold, so that sockets of one worker never collide in a range.
	class PortManager
	{
	public:
		// Same values as RTC::TransportTuple::Protocol.
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

		struct PortRange
		{
			// One entry per port of the range, index = port - minPort; true while a
			// socket is bound on it.
			std::vector<bool> ports;
			uint16_t minPort { 0u };
			uint16_t numUsedPorts { 0u };
		};

	public:
		// Return a bound libuv handle (uv_udp_t or, already listening, uv_tcp_t)
		// that the caller hands to its socket handle base. `ip` is normalized in
		// place. Throw QuorvelError or QuorvelTypeError.
		static uv_handle_t*
		Bind(Protocol protocol, std::string& ip, uint16_t port, RTC::Transport::SocketFlags flags);
		// Writes the range hash and the port that the socket gives back to
		// Unbind(). Port 0 is never bound from a range: the system would pick
		// some other port, which the range could not take back.
		static uv_handle_t* Bind(
			Protocol protocol, std::string& ip, uint16_t minPort, uint16_t maxPort,
			RTC::Transport::SocketFlags flags, uint64_t& hash, uint16_t& boundPort);
		static void Unbind(uint64_t hash, uint16_t port);
		static uint64_t GeneratePortRangeHash(
			Protocol protocol, const struct sockaddr_storage* bindAddr, uint16_t minPort,
			uint16_t maxPort);
		static PortRange& GetOrCreatePortRange(uint64_t hash, uint16_t minPort, uint16_t maxPort);
		static uint8_t
		ConvertSocketFlags(RTC::Transport::SocketFlags flags, Protocol protocol, int family);
		static void Dump(int indentation = 0);
		// Ports held in the range of the hash; 0 when it has none.
		static size_t GetNumUsedPorts(uint64_t hash);

	private:
		static thread_local absl::flat_hash_map<uint64_t, PortRange> mapPortRanges;
	};
} // namespace RTC
