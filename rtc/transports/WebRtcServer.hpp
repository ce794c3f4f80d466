/*
 * Declares the server that lets many WebRTC transports share a few listening sockets. It is the
 * listener of its own UDP sockets, TCP servers and TCP connections, so received bytes arrive here
 * first. Each WebRtcTransport reports to it through the WebRtcTransportListener callbacks: created
 * and closed, username fragments added and removed, and tuples added and removed. The set and the
 * two maps below hold what those callbacks report. The private receive methods split traffic into
 * STUN and non-STUN data before it is routed to a transport.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"
#include "FBS/webRtcServer_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/transports/IceCandidate.hpp"
#include "rtc/transports/TcpConnection.hpp"
#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "rtc/transports/WebRtcTransport.hpp"

namespace RTC
{
	// Listening sockets shared by many WebRTC transports, so that a deployment
	// opens only a few ports. Packets go to a transport by their tuple, and
	// STUN from a new tuple by the username fragment it names.
	class WebRtcServer : public RTC::UdpSocket::Listener,
											 public RTC::TcpServer::Listener,
											 public RTC::TcpConnection::Listener,
											 public RTC::WebRtcTransport::WebRtcTransportListener,
											 public Channel::ChannelSocket::RequestHandler
	{
	private:
		// One listen entry. The announced address and exposeInternalIp sit beside the socket or
		// server, the same two fields a transport with its own sockets keeps for its candidates.
		struct UdpSocketOrTcpServer
		{
			// Owned; exactly one is set.
			RTC::UdpSocket* udpSocket;
			RTC::TcpServer* tcpServer;
			std::string announcedAddress;
			bool exposeInternalIp;
		};

	public:
		// Throws QuorvelTypeError or QuorvelError; nothing stays bound or
		// registered after a throw.
		WebRtcServer(
			RTC::Shared* services, const std::string& webRtcServerId,
			const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos);
		~WebRtcServer() override;
		// Copying is deleted because the entries hold raw owning pointers, and two copies would
		// delete the same sockets.
		WebRtcServer(const WebRtcServer&) = delete;
		WebRtcServer& operator=(const WebRtcServer&) = delete;

	public:
		flatbuffers::Offset<FBS::WebRtcServer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		std::vector<RTC::ICE::IceCandidate>
		GetIceCandidates(bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const;

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// RTC::UdpSocket::Listener.
	public:
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
			const struct sockaddr* remoteAddr) override;

		// RTC::WebRtcTransport::WebRtcTransportListener.
	public:
		void OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportLocalIceUsernameFragmentAdded(
			RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportLocalIceUsernameFragmentRemoved(
			RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportTransportTupleAdded(
			RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;
		void OnWebRtcTransportTransportTupleRemoved(
			RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;

		// RTC::TcpServer::Listener.
	public:
		void
		OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) override;

		// RTC::TcpConnection::Listener.
	public:
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override;

	private:
		static std::string
		GetLocalIceUsernameFragmentFromReceivedStunPacket(const RTC::ICE::StunPacket* packet);

	private:
		void FreeSockets();
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void
		OnNonStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);

	private:
		std::string id;
		RTC::Shared* shared { nullptr };
		// Holds one element per listen entry.
		std::vector<UdpSocketOrTcpServer> udpSocketOrTcpServers;
		// These pointers are not owned. Each WebRtcTransport calls OnWebRtcTransportClosed from
		// its destructor after it has withdrawn its fragments and tuples, so its entry can be
		// dropped there.
		absl::flat_hash_set<RTC::WebRtcTransport*> webRtcTransports;
		// Keyed by local ICE username fragment, which a WebRtcTransport reports as added and
		// removed through its IceServer. Because the fragment is the key, a fragment leads to at
		// most one transport.
		absl::flat_hash_map<std::string, RTC::WebRtcTransport*>
			mapLocalIceUsernameFragmentWebRtcTransport;
		// Keyed by a 64-bit number rather than a tuple pointer. A tuple built fresh for each
		// packet, as WebRtcTransport builds them on the stack, can still find its transport this
		// way.
		absl::flat_hash_map<uint64_t, RTC::WebRtcTransport*> mapTupleWebRtcTransport;
		bool closing { false };
	};
} // namespace RTC
