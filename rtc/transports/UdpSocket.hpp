#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

#include "rtc/routing/Transport.hpp"
#include "worker/handles/UdpSocketHandle.hpp"

namespace RTC
{
	// A UDP socket of a transport or WebRTC server, bound through the port
	// manager. A socket bound from a range gives its port back when deleted.
	class UdpSocket : public UdpSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `data` may be changed in place within `bufferLen` bytes and is valid
			// only during the call.
			virtual void OnUdpSocketPacketReceived(
				RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
				const struct sockaddr* remoteAddr) = 0;
		};

	public:
		// Bound as the listen info says: its port range when both bounds are set,
		// else its port when set, else the worker's configured range; then its
		// buffer sizes when set. Normalizes the info's ip.
		static UdpSocket* FromListenInfo(Listener* owner, RTC::Transport::ListenInfo& listenInfo);

	public:
		UdpSocket(Listener* owner, std::string& ip, uint16_t port, RTC::Transport::SocketFlags flags);
		UdpSocket(
			Listener* owner, std::string& ip, uint16_t minPort, uint16_t maxPort,
			RTC::Transport::SocketFlags flags, uint64_t& rangeHash);
		~UdpSocket() override;

	private:
		// What the port manager bound: the handle and, for a range, where its
		// port goes back to.
		struct Binding
		{
			uv_udp_t* handle;
			bool fixedPort;
			uint64_t portRangeHash;
			uint16_t port;
		};

		static Binding BindInRange(
			std::string& ip, uint16_t minPort, uint16_t maxPort, RTC::Transport::SocketFlags flags);
		UdpSocket(Listener* owner, const Binding& binding);

		// UdpSocketHandle.
	protected:
		void UserOnUdpDatagramReceived(
			const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override;

	private:
		Listener* listener { nullptr };
		bool fixedPort { false };
		uint64_t portRangeHash { 0u };
	};
} // namespace RTC
