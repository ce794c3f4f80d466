#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>

#include <flatbuffers/flatbuffers.h>

#include "FBS/plainTransport_generated.h"

#include "rtc/routing/Transport.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"

namespace RTC
{
	// RTP, RTCP and SCTP over plain UDP towards one remote endpoint, on one
	// socket (rtcpMux) or on an RTP and an RTCP socket. The remote address is
	// given by "plainTransport.connect" or, in comedia mode, learnt from the
	// first packet. SRTP is optional, with keys exchanged over the channel.
	class PlainTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		// Throws QuorvelTypeError or QuorvelError; nothing of it survives a throw.
		PlainTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			const FBS::PlainTransport::PlainTransportOptions* options);
		~PlainTransport() override;

	public:
		flatbuffers::Offset<FBS::PlainTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		// RTC::Transport.
	protected:
		bool IsConnected() const override { return this->tuple != nullptr; }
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
		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
			const struct sockaddr* remoteAddr) override;

	private:
		bool HasSrtp() const { return !this->srtpKey.empty(); }
		void SetLocalSrtpKey();
		void Connect(Channel::ChannelRequest* request);
		void CreateSrtpSessions(const FBS::SrtpParameters::SrtpParameters* srtpParameters);
		void CreateRemoteTuples(const FBS::PlainTransport::ConnectRequest* body);
		// The tuple of a socket that has no remote end yet.
		flatbuffers::Offset<FBS::Transport::Tuple> FillBufferLocalTuple(
			flatbuffers::FlatBufferBuilder& builder, const RTC::UdpSocket* socket,
			const RTC::Transport::ListenInfo& info) const;
		void SendRtcpData(const uint8_t* data, size_t len);
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void OnSctpDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		// Comedia: the sender of the first packet becomes the remote RTP end.
		void LearnTuple(const RTC::TransportTuple* tuple);
		void LearnRtcpTuple(const RTC::TransportTuple* tuple);

	private:
		// Owned.
		RTC::UdpSocket* udpSocket { nullptr };
		RTC::UdpSocket* rtcpUdpSocket { nullptr };
		RTC::TransportTuple* tuple { nullptr };
		RTC::TransportTuple* rtcpTuple { nullptr };
		RTC::SrtpSession* srtpRecvSession { nullptr };
		RTC::SrtpSession* srtpSendSession { nullptr };
		// Others.
		RTC::Transport::ListenInfo listenInfo;
		RTC::Transport::ListenInfo rtcpListenInfo;
		bool rtcpMux { false };
		bool comedia { false };
		struct sockaddr_storage remoteAddrStorage
		{
		};
		struct sockaddr_storage rtcpRemoteAddrStorage
		{
		};
		RTC::SrtpSession::CryptoSuite srtpCryptoSuite {
			RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80
		};
		// Key then salt; empty when SRTP is off.
		std::string srtpKey;
		size_t srtpMasterLength { 0u };
		std::string srtpKeyBase64;
		bool connectCalled { false };
	};
} // namespace RTC
