#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

#include "worker/handles/UdpSocketHandle.hpp"

namespace RTC
{
	class UdpSocket;
	class TcpConnection;

	// One network path: a local UDP socket with a remote address, or one
	// accepted TCP connection. A value built on the stack for every received
	// packet; copies keep their own remote address. Borrows its socket or
	// connection. Two tuples are the same path when their hashes are equal.
	class TransportTuple
	{
	public:
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

	public:
		static Protocol ProtocolFromFbs(FBS::Transport::Protocol protocol);
		static FBS::Transport::Protocol ProtocolToFbs(Protocol protocol);
		// 64-bit FNV-1a.
		static uint64_t GenerateFnv1aHash(const uint8_t* data, size_t len);

	public:
		// `remoteAddr` must outlive the tuple unless it is stored.
		TransportTuple(RTC::UdpSocket* socket, const struct sockaddr* remoteAddr);
		explicit TransportTuple(RTC::TcpConnection* connection);
		// The copy keeps its own copy of the remote UDP address.
		TransportTuple(const TransportTuple& tuple);
		TransportTuple& operator=(const TransportTuple&) = delete;

	public:
		bool operator==(const TransportTuple& other) const { return this->hash == other.hash; }
		void Dump(int indentation = 0) const;
		flatbuffers::Offset<FBS::Transport::Tuple>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		void StoreUdpRemoteAddress();
		void SetLocalAnnouncedAddress(const std::string& address)
		{
			this->localAnnouncedAddress = address;
		}
		// `cb` (or null) now belongs to the send.
		void Send(const uint8_t* data, size_t len, UdpSocketHandle::OnSendCallback* cb = nullptr);
		// TCP only: the connection's server then reports it closed and deletes it.
		void CloseTcpConnection();
		void GenerateHash();
		uint64_t GetHash() const { return this->hash; }
		Protocol GetProtocol() const { return this->protocol; }
		RTC::UdpSocket* GetUdpSocket() const { return this->udpSocket; }
		RTC::TcpConnection* GetTcpConnection() const { return this->tcpConnection; }
		const struct sockaddr* GetLocalAddress() const;
		const struct sockaddr* GetRemoteAddress() const;

	private:
		uint64_t hash { 0u };
		RTC::UdpSocket* udpSocket { nullptr };
		const struct sockaddr* udpRemoteAddr { nullptr };
		RTC::TcpConnection* tcpConnection { nullptr };
		std::string localAnnouncedAddress;
		struct sockaddr_storage udpRemoteAddrStorage
		{
		};
		Protocol protocol { Protocol::UDP };
	};
} // namespace RTC
