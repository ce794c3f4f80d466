// Runs a pipe transport over one UDP socket. The constructor checks a UDP listen description,
// opens the socket and, with SRTP on, generates a local master key. "pipeTransport.connect" then
// supplies the remote address and, with SRTP, the peer's key, and creates the single tuple that
// IsConnected() tests. Outgoing RTP, RTCP and SCTP go through that tuple, SRTP-encrypted first
// when enabled, and are counted in sendTransmission. Incoming datagrams are counted, sorted into
// RTCP, RTP or SCTP, decrypted where needed, and reach the base Transport only when they come from
// the connected tuple.
#define QV_CLASS "RTC::PipeTransport"

#include "rtc/transports/PipeTransport.hpp"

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
	PipeTransport::PipeTransport(
		RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
		const FBS::PipeTransport::PipeTransportOptions* options)
			: RTC::Transport(services, transportId, owner, options->base())
	{
		const auto* fbsListenInfo = options->listenInfo();

		// The protocol is checked before FromFbs and before any socket exists, so a non-UDP
		// description fails with a type error and leaves nothing to clean up.
		if (fbsListenInfo->protocol() != FBS::Transport::Protocol::UDP)
		{
			ThrowTypeError("unsupported listen protocol");
		}

		this->listenInfo = RTC::Transport::ListenInfo::FromFbs(fbsListenInfo);
		this->rtx = options->enableRtx();

		// The random local key is made at construction so the dump can report it before connect.
		// From here on HasSrtp() is true, because srtpKey is non-empty.
		if (options->enableSrtp())
		{
			this->srtpKey = Utils::Crypto::GetRandomString(srtpMasterLength);
			this->srtpKeyBase64 = Utils::String::Base64Encode(this->srtpKey);
		}

		// If opening the socket or registering the handlers throws, the socket is freed and the
		// error rethrown, so nothing created here outlives the failed constructor.
		try
		{
			this->udpSocket = RTC::UdpSocket::FromListenInfo(this, this->listenInfo);

			LogDebugTag(
				info, "UDP socket buffer sizes [send:%u, recv:%u]", this->udpSocket->GetSendBufferSize(),
				this->udpSocket->GetRecvBufferSize());

			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this,
				/*channelNotificationHandler*/ this);
		}
		catch (const QuorvelError&)
		{
			delete this->udpSocket;
			this->udpSocket = nullptr;

			throw;
		}
	}

	PipeTransport::~PipeTransport()
	{
		// Destroying() runs first, while the socket, tuple and SRTP sessions still exist; only
		// then is the handler unregistered and the owned objects deleted.
		Destroying();

		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->udpSocket;
		this->udpSocket = nullptr;

		delete this->tuple;
		this->tuple = nullptr;

		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;
	}

	flatbuffers::Offset<FBS::PipeTransport::DumpResponse>
	PipeTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The tuple offset is built before the base dump. srtpParameters stays a null offset when
		// SRTP is off, which leaves that field absent from the response.
		auto tupleOffset = FillBufferTuple(builder);
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (HasSrtp())
		{
			srtpParameters = FBS::SrtpParameters::CreateSrtpParametersDirect(
				builder, RTC::SrtpSession::CryptoSuiteToFbs(srtpCryptoSuite), this->srtpKeyBase64.c_str());
		}

		auto base = RTC::Transport::FillBuffer(builder);

		return FBS::PipeTransport::CreateDumpResponse(
			builder, base, tupleOffset, this->rtx, srtpParameters);
	}

	flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse>
	PipeTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		auto tupleOffset = FillBufferTuple(builder);
		auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::PipeTransport::CreateGetStatsResponse(builder, base, tupleOffset);
	}

	// Dump, stats and connect are handled here; every other method falls through to the base
	// Transport.
	void PipeTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::TRANSPORT_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::PipeTransport_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::TRANSPORT_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::PipeTransport_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::PIPETRANSPORT_CONNECT:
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

	void PipeTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		RTC::Transport::HandleNotification(notification);
	}

	void PipeTransport::Connect(Channel::ChannelRequest* request)
	{
		// The tuple exists only after a connect that succeeded. A second connect is refused, while
		// a connect that threw earlier can be retried.
		if (this->tuple)
		{
			ThrowError("connect() already called");
		}

		const auto* body = request->GetBody<FBS::PipeTransport::ConnectRequest>();
		const auto* srtpParameters = body->srtpParameters();

		// SRTP must be on at both ends or at neither. Parameters without local SRTP, and local
		// SRTP without parameters, are both refused before anything changes.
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
			// The sessions are built before the ip and port are checked, so a connect that fails
			// below leaves sessions behind but no tuple.
			CreateSrtpSessions(srtpParameters);
		}

		if (!body->ip())
		{
			ThrowTypeError("missing ip");
		}

		std::string ip = body->ip()->str();

		Utils::IP::NormalizeIp(ip);

		// port() is an optional, so an absent port is told apart from an explicit 0 and refused.
		if (!body->port().has_value())
		{
			ThrowTypeError("missing port");
		}

		// The address is written into the member remoteAddrStorage, so the sockaddr handed to the
		// tuple points into storage that lives as long as the transport.
		Utils::IP::FillAddress(ip, body->port().value(), this->remoteAddrStorage);

		this->tuple = new RTC::TransportTuple(
			this->udpSocket, reinterpret_cast<const struct sockaddr*>(&this->remoteAddrStorage));

		// A configured announced address replaces the local ip the tuple reports, the same way as
		// in the dump before connect.
		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		auto& builder = Channel::ChannelRequest::bufferBuilder;
		auto response =
			FBS::PipeTransport::CreateConnectResponse(builder, this->tuple->FillBuffer(builder));

		// The reply is accepted before RTC::Transport::Connected() runs.
		request->Accept(FBS::Response::Body::PipeTransport_ConnectResponse, response);

		RTC::Transport::Connected();
	}

	void PipeTransport::CreateSrtpSessions(const FBS::SrtpParameters::SrtpParameters* srtpParameters)
	{
		// The suite is fixed on a pipe: another one is refused, not adopted.
		if (srtpParameters->cryptoSuite() != RTC::SrtpSession::CryptoSuiteToFbs(srtpCryptoSuite))
		{
			ThrowTypeError("invalid/unsupported srtpParameters.cryptoSuite");
		}

		// A missing key is reported with the same message as a key of the wrong size.
		if (!srtpParameters->keyBase64())
		{
			ThrowTypeError("invalid decoded SRTP key length");
		}

		// Only a decoded length of exactly srtpMasterLength (44) is accepted. A 44-byte key
		// arrives as 60 base64 characters ending in one '='.
		size_t remoteKeyLength { 0u };
		const uint8_t* decoded =
			Utils::String::Base64Decode(srtpParameters->keyBase64()->str(), remoteKeyLength);

		if (remoteKeyLength != srtpMasterLength)
		{
			ThrowTypeError("invalid decoded SRTP key length");
		}

		const std::string remoteKey(reinterpret_cast<const char*>(decoded), remoteKeyLength);

		// A connect that failed after this point (a bad ip or port) left sessions
		// behind; a repeated connect replaces them instead of leaking them.
		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;
		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		// The outbound session uses the local key and the inbound one the peer's. A failure in
		// either is rethrown with the direction named in the message.
		try
		{
			this->srtpSendSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::OUTBOUND, srtpCryptoSuite,
				reinterpret_cast<const uint8_t*>(this->srtpKey.data()), srtpMasterLength);
		}
		catch (const QuorvelError& error)
		{
			ThrowError("error creating SRTP sending session: %s", error.what());
		}

		try
		{
			this->srtpRecvSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::INBOUND, srtpCryptoSuite,
				reinterpret_cast<const uint8_t*>(remoteKey.data()), srtpMasterLength);
		}
		catch (const QuorvelError& error)
		{
			ThrowError("error creating SRTP receiving session: %s", error.what());
		}
	}

	flatbuffers::Offset<FBS::Transport::Tuple>
	PipeTransport::FillBufferTuple(flatbuffers::FlatBufferBuilder& builder) const
	{
		if (this->tuple)
		{
			return this->tuple->FillBuffer(builder);
		}

		// Before connect only the local end is reported: the announced address if one is
		// configured, else the socket's ip. No remote address is filled in.
		const std::string& localAddress = this->listenInfo.announcedAddress.empty()
																				? this->udpSocket->GetLocalIp()
																				: this->listenInfo.announcedAddress;

		return FBS::Transport::CreateTupleDirect(
			builder, localAddress.c_str(), this->udpSocket->GetLocalPort(), nullptr, 0u,
			FBS::Transport::Protocol::UDP);
	}

	void PipeTransport::SendRtpPacket(
		RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* onDone)
	{
		// Before connect an RTP packet is reported as not sent through onDone instead of being
		// dropped silently.
		if (!IsConnected())
		{
			ReportNotSent(onDone);

			return;
		}

		const uint8_t* data = packet->GetBuffer();
		size_t len = packet->GetLength();

		// EncryptRtp redirects data and len to the encrypted output, so both the send and the byte
		// count use the SRTP size. A failed encryption is reported as not sent.
		if (HasSrtp() && !this->srtpSendSession->EncryptRtp(&data, &len))
		{
			ReportNotSent(onDone);

			return;
		}

		this->tuple->Send(data, len, const_cast<std::function<void(bool)>*>(onDone));

		// The bytes counted are len after encryption, so SRTP overhead is included.
		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void PipeTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		SendRtcpData(packet->GetData(), packet->GetSize());
	}

	void PipeTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		// The compound packet is serialized into the shared RTCP::SerializationBuffer before its
		// data and size are read.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpData(packet->GetData(), packet->GetSize());
	}

	// Both callers check IsConnected() first, so the tuple is non-null here. A failed RTCP
	// encryption drops the packet without any report.
	void PipeTransport::SendRtcpData(const uint8_t* data, size_t len)
	{
		if (HasSrtp() && !this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		this->tuple->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void PipeTransport::SendMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		RTC::Transport::SendSctpMessage(dataConsumer, msg, len, ppid, onDone);
	}

	void PipeTransport::SendSctpData(const uint8_t* data, size_t len)
	{
		// The association retransmits what is lost before connect.
		if (!IsConnected())
		{
			return;
		}

		this->tuple->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	// The null check covers SRTP being off and connect not having created the sessions yet.
	void PipeTransport::RecvStreamClosed(uint32_t ssrc)
	{
		if (this->srtpRecvSession)
		{
			this->srtpRecvSession->RemoveStream(ssrc);
		}
	}

	void PipeTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (this->srtpSendSession)
		{
			this->srtpSendSession->RemoveStream(ssrc);
		}
	}

	void PipeTransport::OnUdpSocketPacketReceived(
		RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
		const struct sockaddr* remoteAddr)
	{
		// A temporary tuple wraps the socket and the sender only so it can be compared with the
		// connected tuple; it lives only for this call.
		RTC::TransportTuple receivedTuple(socket, remoteAddr);

		// The socket's buffer is ours to decrypt in place during the call.
		OnPacketReceived(&receivedTuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void PipeTransport::OnPacketReceived(
		RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Every datagram is counted before classification, including those dropped later.
		this->recvTransmission.Update(len, DepLibUV::NowMs());

		// RTCP is tested before RTP, so data passing both checks is handled as RTCP. A datagram
		// that matches none of the three is dropped.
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

	void PipeTransport::OnRtpDataReceived(
		RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// With no tuple to compare against, RTP is dropped before any decryption.
		if (!IsConnected())
		{
			return;
		}

		// Decryption happens in place and before the source check. On failure the data is parsed
		// only to log its ssrc, payload type and sequence number, and the unique_ptr frees the
		// parsed packet.
		if (HasSrtp() && !this->srtpRecvSession->DecryptSrtp(data, &len))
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

		auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLen);

		if (!packet)
		{
			LogWarnTag(rtp, "received data is not a valid RTP packet");

			return;
		}

		// Only packets from the connected address and port reach the base Transport.
		if (*receivedTuple == *this->tuple)
		{
			RTC::Transport::ReceiveRtpPacket(packet);

			return;
		}

		LogDebugTag(rtp, "ignoring RTP packet from unknown IP:port");

		// A packet from another source has already been decrypted, so its SSRC is removed from the
		// inbound session before the packet is freed.
		RecvStreamClosed(packet->GetSsrc());

		delete packet;
	}

	void
	PipeTransport::OnRtcpDataReceived(RTC::TransportTuple* receivedTuple, uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			return;
		}

		// RTCP is decrypted before the source check, so a packet from an unknown address that
		// fails decryption is dropped without a log.
		if (HasSrtp() && !this->srtpRecvSession->DecryptSrtcp(data, &len))
		{
			return;
		}

		if (!(*receivedTuple == *this->tuple))
		{
			LogDebugTag(rtcp, "ignoring RTCP packet from unknown IP:port");

			return;
		}

		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			LogWarnTag(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		RTC::Transport::ReceiveRtcpPacket(packet);
	}

	void PipeTransport::OnSctpDataReceived(
		RTC::TransportTuple* receivedTuple, const uint8_t* data, size_t len)
	{
		// SCTP is not SRTP-protected here; it only has to come from the connected tuple.
		if (!IsConnected())
		{
			return;
		}

		if (!(*receivedTuple == *this->tuple))
		{
			LogDebugTag(sctp, "ignoring SCTP packet from unknown IP:port");

			return;
		}

		RTC::Transport::ReceiveSctpData(data, len);
	}
} // namespace RTC
