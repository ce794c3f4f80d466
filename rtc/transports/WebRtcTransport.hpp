/*
 * Declares the transport a WebRTC peer connects to. Packets come either from sockets it owns,
 * through the UDP and TCP listener callbacks, or from a WebRTC server, through the two
 * ProcessXFromWebRtcServer entry points. ICE and DTLS report back through the IceServer and
 * DtlsTransport listener overrides. The keys handed to OnDtlsTransportConnected feed the receive
 * and send SRTP sessions. On a server's sockets, the ICE username fragment and tuple events are
 * passed on to a WebRtcTransportListener.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/webRtcTransport_generated.h"

#include "rtc/routing/Transport.hpp"
#include "rtc/transports/DtlsTransport.hpp"
#include "rtc/transports/IceCandidate.hpp"
#include "rtc/transports/IceServer.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "rtc/transports/StunPacket.hpp"
#include "rtc/transports/TcpConnection.hpp"
#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"

namespace RTC
{
	// The transport a WebRTC endpoint connects to: ICE-lite finds the path,
	// DTLS authenticates the peer and yields the SRTP keys, SCTP rides on DTLS.
	// Either on sockets of its own or on those of a WebRTC server.
	class WebRtcTransport : public RTC::Transport,
													public RTC::UdpSocket::Listener,
													public RTC::TcpServer::Listener,
													public RTC::TcpConnection::Listener,
													public RTC::ICE::IceServer::Listener,
													public RTC::DtlsTransport::Listener
	{
	public:
		// What a WebRTC server learns from the transports that use its sockets.
		class WebRtcTransportListener
		{
		public:
			virtual ~WebRtcTransportListener() = default;

		public:
			// Created and closed bracket the time this transport exists for the server; the
			// remaining four mirror the IceServer listener callbacks declared below, with the
			// transport in place of the ICE server.
			virtual void OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport) = 0;
			virtual void OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport) = 0;
			virtual void OnWebRtcTransportLocalIceUsernameFragmentAdded(
				RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) = 0;
			virtual void OnWebRtcTransportLocalIceUsernameFragmentRemoved(
				RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) = 0;
			virtual void OnWebRtcTransportTransportTupleAdded(
				RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) = 0;
			virtual void OnWebRtcTransportTransportTupleRemoved(
				RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) = 0;
		};

	public:
		// Length of the generated ICE username fragment and password.
		static constexpr size_t IceCredentialLength { 32u };

	public:
		// On sockets of its own. Throws QuorvelTypeError or QuorvelError; nothing
		// of it survives a throw.
		WebRtcTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		// On the sockets of a WebRTC server.
		WebRtcTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			WebRtcTransportListener* webRtcTransportListener,
			const std::vector<RTC::ICE::IceCandidate>& iceCandidates,
			const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		~WebRtcTransport() override;

	public:
		// Both build into the caller's open builder and return only an offset, which the caller
		// nests or finishes; unlike FillBuffer, FillBufferStats is not const.
		flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
		// The WebRTC server is going away; the router deletes this transport.
		using RTC::Transport::ListenServerClosed;
		// A TCP connection of the WebRTC server closed.
		void RemoveTuple(RTC::TransportTuple* tuple);
		// Entry points for the WebRTC server, which found this transport.
		void
		ProcessStunPacketFromWebRtcServer(RTC::TransportTuple* tuple, RTC::ICE::StunPacket* packet);
		// Unlike the socket callbacks, this one takes writable data, and bufferLen is the room
		// behind data, which may exceed len.
		void ProcessNonStunPacketFromWebRtcServer(
			RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		// RTC::Transport.
	protected:
		bool IsConnected() const override;
		// onDone defaults to null, and a caller that needs no result passes nothing.
		void SendRtpPacket(
			RTC::Consumer* consumer, RTC::RTP::Packet* packet,
			const std::function<void(bool)>* onDone = nullptr) override;
		void SendRtcpPacket(RTC::RTCP::Packet* packet) override;
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override;
		void SendMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone = nullptr) override;
		void SendSctpData(const uint8_t* data, size_t len) override;
		void RecvStreamClosed(uint32_t ssrc) override;
		void SendStreamClosed(uint32_t ssrc) override;

		// RTC::UdpSocket::Listener.
	public:
		// The peer is known only by remoteAddr here; a tuple for it is formed before the common
		// OnPacketReceived path.
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
			const struct sockaddr* remoteAddr) override;

		// RTC::TcpServer::Listener.
	public:
		// Owned TCP servers report a closed connection here; on a server's sockets, RemoveTuple
		// handles the same event.
		void
		OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) override;

		// RTC::TcpConnection::Listener.
	public:
		void OnTcpConnectionPacketReceived(
			RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override;

		// RTC::ICE::IceServer::Listener.
	public:
		// The ICE server holds no sockets, so each STUN reply or request it builds is handed over
		// here together with the tuple to send it on.
		void OnIceServerSendStunPacket(
			const RTC::ICE::IceServer* iceServer, const RTC::ICE::StunPacket* packet,
			RTC::TransportTuple* tuple) override;
		void OnIceServerLocalUsernameFragmentAdded(
			const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void OnIceServerLocalUsernameFragmentRemoved(
			const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void OnIceServerTupleAdded(
			const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerTupleRemoved(
			const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		// The selected tuple is the one later data is sent on; it may change while ICE stays up.
		void OnIceServerSelectedTuple(
			const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		// Connected and completed share OnIceServerConnectedOrCompleted, which takes the IceState
		// to report.
		void OnIceServerConnected(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerCompleted(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerDisconnected(const RTC::ICE::IceServer* iceServer) override;

		// RTC::DtlsTransport::Listener.
	public:
		void OnDtlsTransportConnecting(const RTC::DtlsTransport* dtlsTransport) override;
		// The keys arrive as raw buffers with their lengths: the local key is for the send session
		// and the remote key for the receive session. remoteCert is a non-const reference.
		void OnDtlsTransportConnected(
			const RTC::DtlsTransport* dtlsTransport, RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
			uint8_t* srtpLocalKey, size_t srtpLocalKeyLen, uint8_t* srtpRemoteKey,
			size_t srtpRemoteKeyLen, std::string& remoteCert) override;
		void OnDtlsTransportFailed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportClosed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportSendData(
			const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;
		// Decrypted application data from DTLS lands here; outgoing SCTP goes the other way
		// through SendSctpData and then OnDtlsTransportSendData.
		void OnDtlsTransportApplicationDataReceived(
			const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;

	private:
		// Only the own-socket constructor has options to create sockets from; FreeOwnSockets is
		// its counterpart.
		void CreateOwnSockets(const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		void FreeOwnSockets();
		void Connect(Channel::ChannelRequest* request);
		void RestartIce(Channel::ChannelRequest* request);
		// "May" because DTLS needs both ICE up (see IsIceUp) and the peer's DTLS parameters from
		// Connect, and this method can be reached before either is true.
		void MayRunDtlsTransport();
		void OnIceServerConnectedOrCompleted(FBS::WebRtcTransport::IceState iceState);
		void EmitIceStateChange(FBS::WebRtcTransport::IceState iceState);
		// The certificate is a pointer so that states without a certificate can pass null.
		void
		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState dtlsState, const std::string* remoteCert);
		// All packets, whether from owned sockets or from the server, are classified from here.
		// STUN bytes go to OnStunDataReceived, and everything else goes to
		// OnNonStunPacketReceived, which splits into RTCP, RTP and DTLS.
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnNonStunPacketReceived(
			RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		// Takes raw bytes, whereas ProcessStunPacketFromWebRtcServer gets a packet the server has
		// already parsed.
		void OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		// Only the RTP path carries bufferLen, since the RTP handler may need room beyond len;
		// RTCP and DTLS take the length alone.
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnDtlsDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		bool IsIceUp() const;

	private:
		// Not owned; null on own sockets.
		WebRtcTransportListener* webRtcTransportListener { nullptr };
		// Owned.
		RTC::ICE::IceServer* iceServer { nullptr };
		std::map<RTC::UdpSocket*, std::string> udpSockets;
		std::map<RTC::TcpServer*, std::string> tcpServers;
		RTC::DtlsTransport* dtlsTransport { nullptr };
		// Both start null, and neither can exist before DTLS delivers keys.
		RTC::SrtpSession* srtpRecvSession { nullptr };
		RTC::SrtpSession* srtpSendSession { nullptr };
		// Others.
		bool connectCalled { false };
		// Kept from the server constructor; the own-socket constructor has only options to fill it
		// from.
		std::vector<RTC::ICE::IceCandidate> iceCandidates;
		// AUTO until a role is set.
		RTC::DtlsTransport::Role dtlsRole { RTC::DtlsTransport::Role::AUTO };
	};
} // namespace RTC
