// Creates a listening TCP socket that the port manager binds, either on one fixed port or on a
// free port of a range. Each accepted connection becomes a TcpConnection that reports to the
// connection listener. The public constructors all go through a private one that takes a Binding.
// The Binding records whether the port came from a range, so the destructor, or a construction
// that fails, can give that port back under the range's hash.
#define QV_CLASS "RTC::TcpServer"

#include "rtc/transports/TcpServer.hpp"

#include <memory>

#include "rtc/transports/PortManager.hpp"
#include "worker/Settings.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	TcpServer* TcpServer::FromListenInfo(
		Listener* owner, RTC::TcpConnection::Listener* connectionListener,
		RTC::Transport::ListenInfo& listenInfo)
	{
		std::unique_ptr<TcpServer> server;
		uint64_t portRangeHash { 0u };

		// Order of choice: a range with both bounds nonzero, then a nonzero port, then the
		// worker's configured range. For example, port 0 with range 0..0 binds inside
		// rtcMinPort..rtcMaxPort.
		if (listenInfo.portRange.min != 0u && listenInfo.portRange.max != 0u)
		{
			server = std::make_unique<TcpServer>(
				owner, connectionListener, listenInfo.ip, listenInfo.portRange.min,
				listenInfo.portRange.max, listenInfo.flags, portRangeHash);
		}
		else if (listenInfo.port != 0u)
		{
			server = std::make_unique<TcpServer>(
				owner, connectionListener, listenInfo.ip, listenInfo.port, listenInfo.flags);
		}
		else
		{
			server = std::make_unique<TcpServer>(
				owner, connectionListener, listenInfo.ip, Settings::configuration.rtcMinPort,
				Settings::configuration.rtcMaxPort, listenInfo.flags, portRangeHash);
		}

		if (listenInfo.sendBufferSize != 0u)
		{
			server->SetSendBufferSize(listenInfo.sendBufferSize);
		}

		if (listenInfo.recvBufferSize != 0u)
		{
			server->SetRecvBufferSize(listenInfo.recvBufferSize);
		}

		// The unique_ptr deletes the server, giving back a range port, if a buffer-size call
		// throws; the caller takes ownership only here.
		return server.release();
	}

	TcpServer::TcpServer(
		Listener* owner, RTC::TcpConnection::Listener* connectionListener, std::string& ip,
		uint16_t port, RTC::Transport::SocketFlags flags)
			: TcpServer(
					owner, connectionListener,
					Binding { reinterpret_cast<uv_tcp_t*>(
											PortManager::Bind(PortManager::Protocol::TCP, ip, port, flags)),
										true, 0u, port })
	{
	}

	TcpServer::TcpServer(
		Listener* owner, RTC::TcpConnection::Listener* connectionListener, std::string& ip,
		uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags, uint64_t& rangeHash)
			: TcpServer(owner, connectionListener, BindInRange(ip, minPort, maxPort, flags))
	{
		// The hash is copied out so the caller learns which range the port came from.
		rangeHash = this->portRangeHash;
	}

	// With a constructor function-try-block, the exception is rethrown once the handler ends, so
	// the caller still sees the failure.
	TcpServer::TcpServer(
		Listener* owner, RTC::TcpConnection::Listener* connectionListener, const Binding& binding)
	try : TcpServerHandle(binding.handle), listener(owner), connListener(connectionListener),
		fixedPort(binding.fixedPort), portRangeHash(binding.portRangeHash)
	{
	}
	catch (...)
	{
		// The handle is gone with the base; the port must not stay taken.
		if (!binding.fixedPort)
		{
			PortManager::Unbind(binding.portRangeHash, binding.port);
		}
	}

	TcpServer::~TcpServer()
	{
		if (!this->fixedPort)
		{
			// The port given back is the one the socket reports as bound, under the range hash
			// saved at construction.
			PortManager::Unbind(this->portRangeHash, GetLocalPort());
		}
	}

	TcpServer::Binding TcpServer::BindInRange(
		std::string& ip, uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags)
	{
		Binding binding { nullptr, false, 0u, 0u };

		// binding.portRangeHash and binding.port are passed to Bind along with the range; whatever
		// they hold afterwards is what the constructor and its catch handler use.
		binding.handle = reinterpret_cast<uv_tcp_t*>(PortManager::Bind(
			PortManager::Protocol::TCP, ip, minPort, maxPort, flags, binding.portRangeHash,
			binding.port));

		return binding;
	}

	void TcpServer::UserOnTcpConnectionAlloc()
	{
		// Each accepted connection gets its own read buffer of ConnectionBufferSize bytes.
		AcceptTcpConnection(new RTC::TcpConnection(this->connListener, ConnectionBufferSize));
	}

	void TcpServer::UserOnTcpConnectionClosed(TcpConnectionHandle* connection)
	{
		// The downcast holds because every connection this server accepts is created in
		// UserOnTcpConnectionAlloc as an RTC::TcpConnection.
		this->listener->OnRtcTcpConnectionClosed(this, static_cast<RTC::TcpConnection*>(connection));
	}
} // namespace RTC
