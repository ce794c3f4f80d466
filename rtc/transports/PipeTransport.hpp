#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>

#include <flatbuffers/flatbuffers.h>

#include "FBS/pipeTransport_generated.h"

#include "rtc/routing/Transport.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"

namespace RTC
{
	// Joins two routers, usually in two workers, over one UDP socket carrying
	// RTP, RTCP and SCTP. Both ends learn the other's address from
	// "pipeTransport.connect"; there is no comedia. SRTP, when enabled, always
	// uses one suite, and the keys travel over the channel.
	class PipeTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		static constexpr RTC::SrtpSession::CryptoSuite srtpCryptoSuite {
			RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM
		};
		// Key plus salt of that suite.
		static constexpr size_t srtpMasterLength { 44u };

	public:
		// Throws QuorvelTypeError or QuorvelError; nothing of it survives a throw.
		PipeTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			const FBS::PipeTransport::PipeTransportOptions* options);
		~PipeTransport() override;

	public:
		flatbuffers::Offset<FBS::PipeTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse>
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
		void Connect(Channel::ChannelRequest* request);
		void CreateSrtpSessions(const FBS::SrtpParameters::SrtpParameters* srtpParameters);
		// The connected tuple, or the local end alone before connect.
		flatbuffers::Offset<FBS::Transport::Tuple>
		FillBufferTuple(flatbuffers::FlatBufferBuilder& builder) const;
		void SendRtcpData(const uint8_t* data, size_t len);
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void OnSctpDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);

	private:
		// Owned.
		RTC::UdpSocket* udpSocket { nullptr };
		RTC::TransportTuple* tuple { nullptr };
		RTC::SrtpSession* srtpRecvSession { nullptr };
		RTC::SrtpSession* srtpSendSession { nullptr };
		// Others.
		RTC::Transport::ListenInfo listenInfo;
		struct sockaddr_storage remoteAddrStorage
		{
		};
		bool rtx { false };
		// Key then salt; empty when SRTP is off.
		std::string srtpKey;
		std::string srtpKeyBase64;
	};
} // namespace RTC
