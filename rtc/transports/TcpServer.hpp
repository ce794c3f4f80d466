#pragma once

#include <cstdint>
#include <string>

#include "rtc/routing/Transport.hpp"
#include "rtc/transports/TcpConnection.hpp"
#include "worker/handles/TcpServerHandle.hpp"

namespace RTC
{
	// A listening TCP socket of a transport or WebRTC server, bound through the
	// port manager. Each accepted connection gets the connection listener; a
	// server bound from a range gives its port back when deleted.
	class TcpServer : public TcpServerHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The server deletes the connection right after.
			virtual void
			OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) = 0;
		};

	public:
		// Each accepted connection's read buffer.
		static constexpr size_t ConnectionBufferSize { 65536u };

	public:
		// Bound as the listen info says, as UdpSocket::FromListenInfo does.
		static TcpServer* FromListenInfo(
			Listener* owner, RTC::TcpConnection::Listener* connectionListener,
			RTC::Transport::ListenInfo& listenInfo);

	public:
		TcpServer(
			Listener* owner, RTC::TcpConnection::Listener* connectionListener, std::string& ip,
			uint16_t port, RTC::Transport::SocketFlags flags);
		TcpServer(
			Listener* owner, RTC::TcpConnection::Listener* connectionListener, std::string& ip,
			uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags, uint64_t& rangeHash);
		~TcpServer() override;

	private:
		struct Binding
		{
			uv_tcp_t* handle;
			bool fixedPort;
			uint64_t portRangeHash;
			uint16_t port;
		};

		static Binding BindInRange(
			std::string& ip, uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags);
		TcpServer(
			Listener* owner, RTC::TcpConnection::Listener* connectionListener, const Binding& binding);

		// TcpServerHandle.
	protected:
		void UserOnTcpConnectionAlloc() override;
		void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) override;

	private:
		Listener* listener { nullptr };
		RTC::TcpConnection::Listener* connListener { nullptr };
		bool fixedPort { false };
		uint64_t portRangeHash { 0u };
	};
} // namespace RTC
