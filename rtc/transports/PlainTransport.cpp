// Runs a plain UDP transport whose remote end is either given by "plainTransport.connect" or, in
// comedia mode, learned from the first accepted datagram. With rtcpMux, RTCP shares the RTP socket
// and tuple; without it, RTCP has its own listen description, socket and tuple. With SRTP, a local
// key is generated for the configured suite and made again if the peer's connect names another
// suite, and both sessions are created at connect. Received datagrams are sorted, decrypted, and
// passed to the base Transport once a tuple is known or learned. Sends go through the tuples and
// are counted in sendTransmission.
#define QV_CLASS "RTC::PlainTransport"

#include "rtc/transports/PlainTransport.hpp"

#include <memory>
#include <netinet/in.h>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/IP.hpp"
#include "worker/utils/String.hpp"

namespace RTC
{
	PlainTransport::PlainTransport(
		RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
		const FBS::PlainTransport::PlainTransportOptions* options)
			: RTC::Transport(services, transportId, owner, options->base())
	{
		const auto* fbsListenInfo = options->listenInfo();

		if (fbsListenInfo->protocol() != FBS::Transport::Protocol::UDP)
		{
			ThrowTypeError("unsupported listen protocol");
		}

		this->listenInfo = RTC::Transport::ListenInfo::FromFbs(fbsListenInfo);
		this->rtcpMux = options->rtcpMux();
		this->comedia = options->comedia();

		// Without rtcpMux a second socket is needed. If no RTCP listen description is given, the
		// RTP one is reused exactly as it is.
		if (!this->rtcpMux)
		{
			const auto* fbsRtcpListenInfo = options->rtcpListenInfo();

			if (!fbsRtcpListenInfo)
			{
				this->rtcpListenInfo = this->listenInfo;
			}
			else if (fbsRtcpListenInfo->protocol() != FBS::Transport::Protocol::UDP)
			{
				ThrowTypeError("unsupported RTCP listen protocol");
			}
			else
			{
				this->rtcpListenInfo = RTC::Transport::ListenInfo::FromFbs(fbsRtcpListenInfo);
			}
		}

		if (options->enableSrtp())
		{
			// enableSrtp needs an explicit suite, because the key length depends on it.
			if (!options->srtpCryptoSuite().has_value())
			{
				ThrowTypeError("missing srtpCryptoSuite");
			}

			this->srtpCryptoSuite =
				RTC::SrtpSession::CryptoSuiteFromFbs(options->srtpCryptoSuite().value());

			// The local key is made now so the dump can show it before connect.
			SetLocalSrtpKey();
		}

		// If either socket or the registration fails, both sockets are freed before the rethrow;
		// deleting an rtcpUdpSocket that is still null does nothing.
		try
		{
			this->udpSocket = RTC::UdpSocket::FromListenInfo(this, this->listenInfo);

			if (!this->rtcpMux)
			{
				this->rtcpUdpSocket = RTC::UdpSocket::FromListenInfo(this, this->rtcpListenInfo);
			}

			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this,
				/*channelNotificationHandler*/ this);
		}
		catch (const QuorvelError&)
		{
			delete this->udpSocket;
			this->udpSocket = nullptr;

			delete this->rtcpUdpSocket;
			this->rtcpUdpSocket = nullptr;

			throw;
		}
	}

	PlainTransport::~PlainTransport()
	{
		// Destroying() runs first, while both sockets, tuples and sessions still exist.
		Destroying();

		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->udpSocket;
		this->udpSocket = nullptr;

		delete this->rtcpUdpSocket;
		this->rtcpUdpSocket = nullptr;

		delete this->tuple;
		this->tuple = nullptr;

		delete this->rtcpTuple;
		this->rtcpTuple = nullptr;

		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;
	}

	flatbuffers::Offset<FBS::PlainTransport::DumpResponse>
	PlainTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Before a tuple is known the dump shows only the local end. The RTCP tuple is filled only
		// without rtcpMux and stays a null offset otherwise.
		auto tupleOffset = this->tuple
												 ? this->tuple->FillBuffer(builder)
												 : FillBufferLocalTuple(builder, this->udpSocket, this->listenInfo);
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;

		if (!this->rtcpMux)
		{
			rtcpTupleOffset =
				this->rtcpTuple ? this->rtcpTuple->FillBuffer(builder)
												: FillBufferLocalTuple(builder, this->rtcpUdpSocket, this->rtcpListenInfo);
		}

		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (HasSrtp())
		{
			srtpParameters = FBS::SrtpParameters::CreateSrtpParametersDirect(
				builder, RTC::SrtpSession::CryptoSuiteToFbs(this->srtpCryptoSuite),
				this->srtpKeyBase64.c_str());
		}

		auto base = RTC::Transport::FillBuffer(builder);

		return FBS::PlainTransport::CreateDumpResponse(
			builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset, srtpParameters);
	}

	flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse>
	PlainTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		auto tupleOffset = this->tuple
												 ? this->tuple->FillBuffer(builder)
												 : FillBufferLocalTuple(builder, this->udpSocket, this->listenInfo);
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;

		// Unlike the dump, stats leave out the RTCP tuple until one is known.
		if (!this->rtcpMux && this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::PlainTransport::CreateGetStatsResponse(
			builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset);
	}

	void PlainTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::TRANSPORT_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::PlainTransport_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::TRANSPORT_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::PlainTransport_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::PLAINTRANSPORT_CONNECT:
			{
				Connect(request);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	void PlainTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		RTC::Transport::HandleNotification(notification);
	}

	void PlainTransport::SetLocalSrtpKey()
	{
		// The master length depends on the suite, so it is set before a random key of that many
		// bytes is generated.
		this->srtpMasterLength = RTC::SrtpSession::GetMasterKeyLength(this->srtpCryptoSuite);
		this->srtpKey = Utils::Crypto::GetRandomString(this->srtpMasterLength);
		this->srtpKeyBase64 = Utils::String::Base64Encode(this->srtpKey);
	}

	void PlainTransport::Connect(Channel::ChannelRequest* request)
	{
		// connectCalled, not the tuple, marks a completed connect. In comedia mode the tuple may
		// still be null, or may have been learned before connect.
		if (this->connectCalled)
		{
			ThrowError("connect() already called");
		}

		const auto* body = request->GetBody<FBS::PlainTransport::ConnectRequest>();
		const auto* srtpParameters = body->srtpParameters();

		if (srtpParameters && !HasSrtp())
		{
			ThrowTypeError("invalid srtpParameters (SRTP not enabled)");
		}

		if (!srtpParameters && HasSrtp())
		{
			ThrowTypeError("missing srtpParameters (SRTP enabled)");
		}

		if (HasSrtp())
		{
			CreateSrtpSessions(srtpParameters);
		}

		// In comedia mode the request's ip and ports are not read; otherwise CreateRemoteTuples
		// requires them.
		if (!this->comedia)
		{
			CreateRemoteTuples(body);
		}

		// It is set only after every check has passed, so a connect that threw can be retried.
		this->connectCalled = true;

		auto& builder = Channel::ChannelRequest::bufferBuilder;
		// Comedia before any packet: the response's required tuple is the local
		// end alone, as in the dump.
		auto tupleOffset = this->tuple
												 ? this->tuple->FillBuffer(builder)
												 : FillBufferLocalTuple(builder, this->udpSocket, this->listenInfo);
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;

		if (!this->rtcpMux && this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParametersOffset;

		if (HasSrtp())
		{
			srtpParametersOffset = FBS::SrtpParameters::CreateSrtpParametersDirect(
				builder, RTC::SrtpSession::CryptoSuiteToFbs(this->srtpCryptoSuite),
				this->srtpKeyBase64.c_str());
		}

		auto response = FBS::PlainTransport::CreateConnectResponse(
			builder, tupleOffset, rtcpTupleOffset, srtpParametersOffset);

		request->Accept(FBS::Response::Body::PlainTransport_ConnectResponse, response);

		// Connected() runs here even in comedia mode, and LearnTuple calls it again whenever a
		// tuple is learned from traffic.
		RTC::Transport::Connected();
	}

	void PlainTransport::CreateSrtpSessions(const FBS::SrtpParameters::SrtpParameters* srtpParameters)
	{
		// If the peer picks another suite, a new local key of the new length replaces the one
		// reported before connect. The reply built afterwards carries the current key.
		const auto previousCryptoSuite = this->srtpCryptoSuite;

		// The remote side chooses the suite of both directions.
		this->srtpCryptoSuite = RTC::SrtpSession::CryptoSuiteFromFbs(srtpParameters->cryptoSuite());

		if (this->srtpCryptoSuite != previousCryptoSuite)
		{
			SetLocalSrtpKey();
		}

		if (!srtpParameters->keyBase64())
		{
			ThrowTypeError("missing keyBase64 in srtpParameters");
		}

		size_t remoteKeyLength { 0u };
		const uint8_t* decoded =
			Utils::String::Base64Decode(srtpParameters->keyBase64()->str(), remoteKeyLength);

		// The peer's key must have the master length of the suite now in force, not of the one
		// configured at construction.
		if (remoteKeyLength != this->srtpMasterLength)
		{
			ThrowTypeError("invalid decoded SRTP key length");
		}

		const std::string remoteKey(reinterpret_cast<const char*>(decoded), remoteKeyLength);

		// A connect that failed after this point left sessions behind; they are
		// replaced, not leaked.
		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;
		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		// The outbound session uses the local key and the inbound one the peer's. A failure in
		// either is rethrown with the direction named in the message.
		try
		{
			this->srtpSendSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::OUTBOUND, this->srtpCryptoSuite,
				reinterpret_cast<const uint8_t*>(this->srtpKey.data()), this->srtpMasterLength);
		}
		catch (const QuorvelError& error)
		{
			ThrowError("error creating SRTP sending session: %s", error.what());
		}

		try
		{
			this->srtpRecvSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::INBOUND, this->srtpCryptoSuite,
				reinterpret_cast<const uint8_t*>(remoteKey.data()), this->srtpMasterLength);
		}
		catch (const QuorvelError& error)
		{
			ThrowError("error creating SRTP receiving session: %s", error.what());
		}
	}

	void PlainTransport::CreateRemoteTuples(const FBS::PlainTransport::ConnectRequest* body)
	{
		if (!body->ip())
		{
			ThrowTypeError("missing ip");
		}

		std::string ip = body->ip()->str();

		Utils::IP::NormalizeIp(ip);

		if (!body->port().has_value())
		{
			ThrowTypeError("missing port");
		}

		// rtcpPort is required exactly when rtcpMux is off and forbidden when it is on.
		if (this->rtcpMux && body->rtcpPort().has_value())
		{
			ThrowTypeError("cannot set rtcpPort with rtcpMux enabled");
		}

		if (!this->rtcpMux && !body->rtcpPort().has_value())
		{
			ThrowTypeError("missing rtcpPort (required with rtcpMux disabled)");
		}

		// Both addresses are checked before either tuple exists.
		Utils::IP::FillAddress(ip, body->port().value(), this->remoteAddrStorage);

		if (!this->rtcpMux)
		{
			Utils::IP::FillAddress(ip, body->rtcpPort().value(), this->rtcpRemoteAddrStorage);
		}

		this->tuple = new RTC::TransportTuple(
			this->udpSocket, reinterpret_cast<const struct sockaddr*>(&this->remoteAddrStorage));

		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		if (!this->rtcpMux)
		{
			this->rtcpTuple = new RTC::TransportTuple(
				this->rtcpUdpSocket,
				reinterpret_cast<const struct sockaddr*>(&this->rtcpRemoteAddrStorage));

			if (!this->rtcpListenInfo.announcedAddress.empty())
			{
				this->rtcpTuple->SetLocalAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
			}
		}
	}

	flatbuffers::Offset<FBS::Transport::Tuple> PlainTransport::FillBufferLocalTuple(
		flatbuffers::FlatBufferBuilder& builder, const RTC::UdpSocket* socket,
		const RTC::Transport::ListenInfo& info) const
	{
		// The announced address takes the place of the socket's ip when one is set. The remote
		// part is left empty.
		const std::string& localAddress =
			info.announcedAddress.empty() ? socket->GetLocalIp() : info.announcedAddress;

		return FBS::Transport::CreateTupleDirect(
			builder, localAddress.c_str(), socket->GetLocalPort(), nullptr, 0u,
			FBS::Transport::Protocol::UDP);
	}

	void PlainTransport::SendRtpPacket(
		RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* onDone)
	{
		if (!IsConnected())
		{
			ReportNotSent(onDone);

			return;
		}

		const uint8_t* data = packet->GetBuffer();
		size_t len = packet->GetLength();

		if (HasSrtp())
		{
			// Comedia over SCTP may connect before "plainTransport.connect" made
			// the sessions.
			if (!this->srtpSendSession || !this->srtpSendSession->EncryptRtp(&data, &len))
			{
				ReportNotSent(onDone);

				return;
			}
		}

		// With SRTP, data and len now point at the encrypted output, and that size is what gets
		// counted.
		this->tuple->Send(data, len, const_cast<std::function<void(bool)>*>(onDone));

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void PlainTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		SendRtcpData(packet->GetData(), packet->GetSize());
	}

	void PlainTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpData(packet->GetData(), packet->GetSize());
	}

	void PlainTransport::SendRtcpData(const uint8_t* data, size_t len)
	{
		// A missing send session, as in comedia before connect, drops RTCP just as a failed
		// encryption does.
		if (HasSrtp() && (!this->srtpSendSession || !this->srtpSendSession->EncryptRtcp(&data, &len)))
		{
			return;
		}

		// With rtcpMux, RTCP goes out on the RTP tuple. Without it, and before an RTCP tuple is
		// known, nothing is sent.
		if (this->rtcpMux)
		{
			this->tuple->Send(data, len);
		}
		else if (this->rtcpTuple)
		{
			this->rtcpTuple->Send(data, len);
		}

		// Counted even before an RTCP tuple exists.
		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void PlainTransport::SendMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		RTC::Transport::SendSctpMessage(dataConsumer, msg, len, ppid, onDone);
	}

	void PlainTransport::SendSctpData(const uint8_t* data, size_t len)
	{
		// Unlike unsent RTP or RTCP, SCTP that cannot be sent is logged.
		if (!IsConnected())
		{
			LogWarnTag(sctp, "not connected, cannot send SCTP data");

			return;
		}

		this->tuple->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void PlainTransport::RecvStreamClosed(uint32_t ssrc)
	{
		if (this->srtpRecvSession)
		{
			this->srtpRecvSession->RemoveStream(ssrc);
		}
	}

	void PlainTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (this->srtpSendSession)
		{
			this->srtpSendSession->RemoveStream(ssrc);
		}
	}

	void PlainTransport::OnUdpSocketPacketReceived(
		RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
		const struct sockaddr* remoteAddr)
	{
		RTC::TransportTuple receivedTuple(socket, remoteAddr);

		// The socket's buffer is ours to decrypt in place during the call.
		OnPacketReceived(&receivedTuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void PlainTransport::OnPacketReceived(
		RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		this->recvTransmission.Update(len, DepLibUV::NowMs());

		if (RTC::RTCP::Packet::IsRtcp(data, len))
		{
			OnRtcpDataReceived(receivedTuple, data, len);
		}
		else if (RTC::RTP::Packet::IsRtp(data, len))
		{
			OnRtpDataReceived(receivedTuple, data, len, bufferLen);
		}
		else if (RTC::SctpAssociation::IsSctp(data, len))
		{
			OnSctpDataReceived(receivedTuple, data, len);
		}
	}

	void PlainTransport::OnRtpDataReceived(
		RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// With SRTP, nothing is accepted until both sessions exist. So comedia cannot learn a
		// tuple from RTP before connect has created them.
		if (HasSrtp())
		{
			if (!this->srtpSendSession || !this->srtpRecvSession)
			{
				return;
			}

			if (!this->srtpRecvSession->DecryptSrtp(data, &len))
			{
				const std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(data, len));

				if (packet)
				{
					LogWarnTag(
						srtp, "DecryptSrtp() failed [ssrc:%u, payloadType:%hhu, seq:%hu]", packet->GetSsrc(),
						packet->GetPayloadType(), packet->GetSequenceNumber());
				}
				else
				{
					LogWarnTag(srtp, "DecryptSrtp() failed due to an invalid RTP packet");
				}

				return;
			}
		}

		auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLen);

		if (!packet)
		{
			LogWarnTag(rtp, "received data is not a valid RTP packet");

			return;
		}

		// A known tuple filters packets by source. In comedia mode with no tuple yet, this sender
		// is adopted and the transport connects. Otherwise the packet is dropped.
		if (this->tuple)
		{
			if (*receivedTuple == *this->tuple)
			{
				RTC::Transport::ReceiveRtpPacket(packet);

				return;
			}

			LogDebugTag(rtp, "ignoring RTP packet from unknown IP:port");
		}
		else if (this->comedia)
		{
			LogDebugTag(rtp, "setting RTP tuple (comedia mode enabled)");

			// LearnTuple stores a heap copy, because receivedTuple lives on the stack of the
			// socket callback.
			LearnTuple(receivedTuple);

			RTC::Transport::ReceiveRtpPacket(packet);

			return;
		}
		else
		{
			LogDebugTag(rtp, "ignoring RTP packet while not connected");
		}

		// Every packet reaching here was already decrypted, so its SSRC is removed from the
		// receive session before the packet is freed.
		RecvStreamClosed(packet->GetSsrc());

		delete packet;
	}

	void
	PlainTransport::OnRtcpDataReceived(RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len)
	{
		if (HasSrtp())
		{
			if (!this->srtpSendSession || !this->srtpRecvSession)
			{
				return;
			}

			if (!this->srtpRecvSession->DecryptSrtcp(data, &len))
			{
				return;
			}
		}

		// The tuple to match is the RTP one with rtcpMux, and the RTCP one otherwise.
		const RTC::TransportTuple* knownTuple = this->rtcpMux ? this->tuple : this->rtcpTuple;

		if (knownTuple && !(*receivedTuple == *knownTuple))
		{
			LogDebugTag(rtcp, "ignoring RTCP packet from unknown IP:port");

			return;
		}

		if (!knownTuple)
		{
			if (!this->comedia)
			{
				LogDebugTag(rtcp, "ignoring RTCP packet while not connected");

				return;
			}

			// With rtcpMux an RTCP packet can set the main tuple and connect the transport.
			// Without it, only the RTCP tuple is learned and Connected() is not called.
			if (this->rtcpMux)
			{
				LogDebugTag(rtp, "setting RTP tuple (comedia mode enabled)");

				LearnTuple(receivedTuple);
			}
			else
			{
				LogDebugTag(rtcp, "setting RTCP tuple (comedia mode enabled)");

				LearnRtcpTuple(receivedTuple);
			}
		}

		// A tuple learned above is kept even if the packet then fails to parse.
		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			LogWarnTag(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		RTC::Transport::ReceiveRtcpPacket(packet);
	}

	void PlainTransport::OnSctpDataReceived(
		RTC::TransportTuple* receivedTuple, const uint8_t* data, size_t len)
	{
		// SCTP bypasses SRTP, so in comedia mode it can set the tuple before any SRTP session
		// exists; SendRtpPacket and SendRtcpData allow for that case.
		if (this->tuple)
		{
			if (!(*receivedTuple == *this->tuple))
			{
				LogDebugTag(sctp, "ignoring SCTP packet from unknown IP:port");

				return;
			}
		}
		else if (this->comedia)
		{
			LogDebugTag(sctp, "setting RTP/SCTP tuple (comedia mode enabled)");

			LearnTuple(receivedTuple);
		}
		else
		{
			LogDebugTag(sctp, "ignoring SCTP packet while not connected");

			return;
		}

		RTC::Transport::ReceiveSctpData(data, len);
	}

	void PlainTransport::LearnTuple(const RTC::TransportTuple* receivedTuple)
	{
		// The heap copy becomes the owned tuple, which the destructor frees.
		this->tuple = new RTC::TransportTuple(*receivedTuple);

		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		// The learned tuple is announced in a PLAINTRANSPORT_TUPLE notification before Connected()
		// runs.
		auto& builder = this->shared->channelNotifier->builder;
		auto notification =
			FBS::PlainTransport::CreateTupleNotification(builder, this->tuple->FillBuffer(builder));

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::PLAINTRANSPORT_TUPLE,
			FBS::Notification::Body::PlainTransport_TupleNotification, notification);

		RTC::Transport::Connected();
	}

	void PlainTransport::LearnRtcpTuple(const RTC::TransportTuple* receivedTuple)
	{
		// The RTCP tuple gets its own notification and does not mark the transport connected.
		this->rtcpTuple = new RTC::TransportTuple(*receivedTuple);

		if (!this->rtcpListenInfo.announcedAddress.empty())
		{
			this->rtcpTuple->SetLocalAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
		}

		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::PlainTransport::CreateRtcpTupleNotification(
			builder, this->rtcpTuple->FillBuffer(builder));

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::PLAINTRANSPORT_RTCP_TUPLE,
			FBS::Notification::Body::PlainTransport_RtcpTupleNotification, notification);
	}
} // namespace RTC
