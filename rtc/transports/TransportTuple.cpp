// Identifies one network path by a 64-bit FNV-1a hash over the local address, the remote address
// and the protocol, and sends through the UDP socket or TCP connection it borrows. The hash is
// computed once, at construction. Copies reuse that hash, and a UDP copy moves the remote address
// into its own storage so it no longer depends on the caller's sockaddr. Dump and FillBuffer turn
// both ends into IP strings and ports.
#define QV_CLASS "RTC::TransportTuple"

#include "rtc/transports/TransportTuple.hpp"

#include <cstring>
#include <netinet/in.h>

#include "rtc/transports/TcpConnection.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/IP.hpp"

namespace RTC
{
	namespace
	{
		// The standard 64-bit FNV-1a offset basis and prime.
		constexpr uint64_t Fnv1aOffsetBasis { 0xcbf29ce484222325u };
		constexpr uint64_t Fnv1aPrime { 0x100000001b3u };
		// Two IPv6 ends and the protocol.
		constexpr size_t MaxTupleHashInputLength { 2u * (16u + 2u) + 1u };

		// Address bytes then the port, both in network order.
		size_t WriteTupleHashAddress(const struct sockaddr* addr, uint8_t* out)
		{
			// Writes 6 bytes for IPv4, 18 for IPv6 and nothing for other families, so 2 × 18 + 1 =
			// 37 bytes always holds both ends and the protocol.
			switch (addr->sa_family)
			{
				case AF_INET:
				{
					const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);

					std::memcpy(out, &addr4->sin_addr, 4u);
					std::memcpy(out + 4u, &addr4->sin_port, 2u);

					return 6u;
				}

				case AF_INET6:
				{
					const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);

					std::memcpy(out, &addr6->sin6_addr, 16u);
					std::memcpy(out + 16u, &addr6->sin6_port, 2u);

					return 18u;
				}

				default:
				{
					return 0u;
				}
			}
		}
	} // namespace

	TransportTuple::Protocol TransportTuple::ProtocolFromFbs(FBS::Transport::Protocol protocol)
	{
		// Any value other than UDP maps to TCP.
		return protocol == FBS::Transport::Protocol::UDP ? Protocol::UDP : Protocol::TCP;
	}

	FBS::Transport::Protocol TransportTuple::ProtocolToFbs(Protocol protocol)
	{
		return protocol == Protocol::UDP ? FBS::Transport::Protocol::UDP
																		 : FBS::Transport::Protocol::TCP;
	}

	uint64_t TransportTuple::GenerateFnv1aHash(const uint8_t* data, size_t len)
	{
		uint64_t hash { Fnv1aOffsetBasis };

		for (size_t i { 0u }; i < len; ++i)
		{
			// XOR first, then multiply, as FNV-1a does; with len 0 the offset basis comes back
			// unchanged.
			hash ^= data[i];
			hash *= Fnv1aPrime;
		}

		return hash;
	}

	TransportTuple::TransportTuple(RTC::UdpSocket* socket, const struct sockaddr* remoteAddr)
			: udpSocket(socket), udpRemoteAddr(remoteAddr), protocol(Protocol::UDP)
	{
		GenerateHash();
	}

	TransportTuple::TransportTuple(RTC::TcpConnection* connection)
			: tcpConnection(connection), protocol(Protocol::TCP)
	{
		GenerateHash();
	}

	// The hash is copied, not recomputed, so a copy compares equal to the original.
	TransportTuple::TransportTuple(const TransportTuple& tuple)
			: hash(tuple.hash), udpSocket(tuple.udpSocket), udpRemoteAddr(tuple.udpRemoteAddr),
				tcpConnection(tuple.tcpConnection), localAnnouncedAddress(tuple.localAnnouncedAddress),
				protocol(tuple.protocol)
	{
		if (this->protocol == Protocol::UDP)
		{
			// Without this the copy's udpRemoteAddr would still point at the source's address.
			StoreUdpRemoteAddress();
		}
	}

	void TransportTuple::Dump(int indentation) const
	{
		int family;
		std::string localIp;
		uint16_t localPort;
		std::string remoteIp;
		uint16_t remotePort;

		Utils::IP::GetAddressInfo(GetLocalAddress(), family, localIp, localPort);
		Utils::IP::GetAddressInfo(GetRemoteAddress(), family, remoteIp, remotePort);

		LogDump(indentation, "<TransportTuple>");
		LogDump(indentation, "  localIp: %s", localIp.c_str());
		LogDump(indentation, "  localPort: %hu", localPort);
		LogDump(indentation, "  remoteIp: %s", remoteIp.c_str());
		LogDump(indentation, "  remotePort: %hu", remotePort);
		LogDump(indentation, "  protocol: %s", this->protocol == Protocol::UDP ? "udp" : "tcp");
		LogDump(indentation, "  hash: %llu", static_cast<unsigned long long>(this->hash));
		LogDump(indentation, "</TransportTuple>");
	}

	flatbuffers::Offset<FBS::Transport::Tuple>
	TransportTuple::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		int family;
		std::string localIp;
		uint16_t localPort;
		std::string remoteIp;
		uint16_t remotePort;

		Utils::IP::GetAddressInfo(GetLocalAddress(), family, localIp, localPort);
		Utils::IP::GetAddressInfo(GetRemoteAddress(), family, remoteIp, remotePort);

		// An announced address replaces the local IP in the output, while the port stays the bound
		// one.
		const std::string& localAddress =
			this->localAnnouncedAddress.empty() ? localIp : this->localAnnouncedAddress;
		auto localAddressOffset = builder.CreateString(localAddress);
		auto remoteIpOffset = builder.CreateString(remoteIp);

		return FBS::Transport::CreateTuple(
			builder, localAddressOffset, localPort, remoteIpOffset, remotePort,
			ProtocolToFbs(this->protocol));
	}

	void TransportTuple::StoreUdpRemoteAddress()
	{
		// The address may be this tuple's own storage already.
		struct sockaddr_storage remote
		{
		};

		// Only the size of the family's own struct is copied; an unknown family leaves the storage
		// zeroed.
		switch (this->udpRemoteAddr->sa_family)
		{
			case AF_INET6:
			{
				std::memcpy(&remote, this->udpRemoteAddr, sizeof(struct sockaddr_in6));

				break;
			}

			case AF_INET:
			{
				std::memcpy(&remote, this->udpRemoteAddr, sizeof(struct sockaddr_in));

				break;
			}

			default:;
		}

		this->udpRemoteAddrStorage = remote;
		// From here on the tuple relies on no outside sockaddr.
		this->udpRemoteAddr = reinterpret_cast<const struct sockaddr*>(&this->udpRemoteAddrStorage);
	}

	void TransportTuple::Send(const uint8_t* data, size_t len, UdpSocketHandle::OnSendCallback* cb)
	{
		if (this->protocol == Protocol::UDP)
		{
			this->udpSocket->Send(data, len, this->udpRemoteAddr, cb);
		}
		else
		{
			this->tcpConnection->Send(data, len, cb);
		}
	}

	void TransportTuple::CloseTcpConnection()
	{
		if (this->protocol == Protocol::UDP)
		{
			// A UDP tuple has no connection to close.
			Abort("cannot delete a UDP socket");
		}

		this->tcpConnection->TriggerClose();
	}

	void TransportTuple::GenerateHash()
	{
		uint8_t input[MaxTupleHashInputLength];
		size_t len { 0u };

		// The order is local, then remote, then one protocol byte. Two IPv4 ends give 6 + 6 + 1 =
		// 13 hashed bytes, and swapping the ends changes the hash.
		len += WriteTupleHashAddress(GetLocalAddress(), input + len);
		len += WriteTupleHashAddress(GetRemoteAddress(), input + len);
		input[len++] = static_cast<uint8_t>(this->protocol);

		this->hash = GenerateFnv1aHash(input, len);
	}

	const struct sockaddr* TransportTuple::GetLocalAddress() const
	{
		// For TCP both ends come from the connection, so a TCP tuple stores no address.
		return this->protocol == Protocol::UDP ? this->udpSocket->GetLocalAddress()
																					 : this->tcpConnection->GetLocalAddress();
	}

	const struct sockaddr* TransportTuple::GetRemoteAddress() const
	{
		return this->protocol == Protocol::UDP ? this->udpRemoteAddr
																					 : this->tcpConnection->GetPeerAddress();
	}
} // namespace RTC
