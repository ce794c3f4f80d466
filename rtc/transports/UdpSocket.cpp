// Creates a UDP socket that the port manager binds on a fixed port or on a free port of a range,
// and passes every received datagram to its listener together with the sender's address. As in
// TcpServer, a private constructor takes a Binding that records whether the port came from a
// range. That lets the destructor, or a construction that fails, give the port back under the
// range's hash.
#define QV_CLASS "RTC::UdpSocket"

#include "rtc/transports/UdpSocket.hpp"

#include <memory>

#include "rtc/transports/PortManager.hpp"
#include "worker/Logger.hpp"
#include "worker/Settings.hpp"

namespace RTC
{
	UdpSocket* UdpSocket::FromListenInfo(Listener* owner, RTC::Transport::ListenInfo& listenInfo)
	{
		std::unique_ptr<UdpSocket> socket;
		uint64_t portRangeHash { 0u };

		// For example, a range of 40000..40100 wins over port 5000, but only when both bounds are
		// nonzero.
		if (listenInfo.portRange.min != 0u && listenInfo.portRange.max != 0u)
		{
			socket = std::make_unique<UdpSocket>(
				owner, listenInfo.ip, listenInfo.portRange.min, listenInfo.portRange.max, listenInfo.flags,
				portRangeHash);
		}
		else if (listenInfo.port != 0u)
		{
			// A fixed port is never given back by this class.
			socket = std::make_unique<UdpSocket>(owner, listenInfo.ip, listenInfo.port, listenInfo.flags);
		}
		else
		{
			socket = std::make_unique<UdpSocket>(
				owner, listenInfo.ip, Settings::configuration.rtcMinPort,
				Settings::configuration.rtcMaxPort, listenInfo.flags, portRangeHash);
		}

		if (listenInfo.sendBufferSize != 0u)
		{
			socket->SetSendBufferSize(listenInfo.sendBufferSize);
		}

		if (listenInfo.recvBufferSize != 0u)
		{
			socket->SetRecvBufferSize(listenInfo.recvBufferSize);
		}

		// Ownership passes to the caller only after both buffer sizes are set; if anything throws
		// before then, the unique_ptr deletes the socket.
		return socket.release();
	}

	UdpSocket::UdpSocket(
		Listener* owner, std::string& ip, uint16_t port, RTC::Transport::SocketFlags flags)
			: UdpSocket(
					owner, Binding { reinterpret_cast<uv_udp_t*>(
														 PortManager::Bind(PortManager::Protocol::UDP, ip, port, flags)),
													 true, 0u, port })
	{
	}

	UdpSocket::UdpSocket(
		Listener* owner, std::string& ip, uint16_t minPort, uint16_t maxPort,
		RTC::Transport::SocketFlags flags, uint64_t& rangeHash)
			: UdpSocket(owner, BindInRange(ip, minPort, maxPort, flags))
	{
		rangeHash = this->portRangeHash;
	}

	// If the base constructor throws, the handler runs and the exception is then rethrown to the
	// caller.
	UdpSocket::UdpSocket(Listener* owner, const Binding& binding)
	try : UdpSocketHandle(binding.handle), listener(owner), fixedPort(binding.fixedPort),
		portRangeHash(binding.portRangeHash)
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

	UdpSocket::~UdpSocket()
	{
		if (!this->fixedPort)
		{
			// The port given back is the one the socket reports, under the hash saved at
			// construction.
			PortManager::Unbind(this->portRangeHash, GetLocalPort());
		}
	}

	UdpSocket::Binding UdpSocket::BindInRange(
		std::string& ip, uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags)
	{
		Binding binding { nullptr, false, 0u, 0u };

		// binding.portRangeHash and binding.port are passed to Bind along with the range; whatever
		// they hold afterwards is what the constructor and its catch handler use.
		binding.handle = reinterpret_cast<uv_udp_t*>(PortManager::Bind(
			PortManager::Protocol::UDP, ip, minPort, maxPort, flags, binding.portRangeHash,
			binding.port));

		return binding;
	}

	void UdpSocket::UserOnUdpDatagramReceived(
		const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr)
	{
		// Without a listener the datagram is logged and dropped.
		if (!this->listener)
		{
			LogError("no listener set");

			return;
		}

		this->listener->OnUdpSocketPacketReceived(this, data, len, bufferLen, addr);
	}
} // namespace RTC
