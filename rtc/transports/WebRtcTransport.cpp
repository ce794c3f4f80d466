// Runs one WebRTC endpoint: an IceServer checks connectivity and picks the tuple to use, a
// DtlsTransport handshakes over it, and SRTP sessions built from the DTLS keys protect media. One
// constructor opens its own UDP sockets and TCP servers; the other takes candidates from a
// WebRtcTransportListener, reports fragments and tuples back to it, and receives through the two
// ProcessFromWebRtcServer entry points. Received bytes are split into STUN, RTCP, RTP and DTLS.
// DTLS starts once ICE is up with a selected tuple, and RTP, RTCP and DTLS output leave on that
// tuple.
#define QV_CLASS "RTC::WebRtcTransport"

#include "rtc/transports/WebRtcTransport.hpp"

#include <memory>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	namespace
	{
		// Where the first listen entry's candidates start; each entry after it
		// ranks 100 lower, so the request's order is the peer's preference.
		constexpr uint16_t WebRtcInitialLocalPreference { 10000u };
		constexpr uint16_t WebRtcLocalPreferenceStep { 100u };
		// The internal-IP candidate of an announced one ranks just below it.
		constexpr uint32_t WebRtcInternalIpPriorityOffset { 1000u };

		// Checks for at least a 13-byte DTLS record header and a first byte in the 20 to 63 range
		// that WebRTC demultiplexing gives to DTLS.
		bool WebRtcIsDtls(const uint8_t* data, size_t len)
		{
			return len >= 13u && data[0] >= 20u && data[0] <= 63u;
		}

	} // namespace

	// Builds a transport that owns its sockets. CreateOwnSockets runs first so the candidates
	// exist. Channel registration comes last so that no request reaches a transport whose
	// IceServer or DtlsTransport has not yet been built.
	WebRtcTransport::WebRtcTransport(
		RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
		const FBS::WebRtcTransport::WebRtcTransportOptions* options)
			: RTC::Transport(services, transportId, owner, options->base())
	{
		try
		{
			CreateOwnSockets(options);

			// Both ICE credentials are random strings of IceCredentialLength, and the consent
			// timeout comes from the options.
			this->iceServer = new RTC::ICE::IceServer(
				this, Utils::Crypto::GetRandomString(IceCredentialLength),
				Utils::Crypto::GetRandomString(IceCredentialLength), options->iceConsentTimeout());

			this->dtlsTransport = new RTC::DtlsTransport(this);

			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this,
				/*channelNotificationHandler*/ this);
		}
		catch (const QuorvelError&)
		{
			// On failure, everything built so far is undone in reverse order and the error is
			// rethrown, so the caller never holds a half-made transport.
			delete this->dtlsTransport;
			this->dtlsTransport = nullptr;

			delete this->iceServer;
			this->iceServer = nullptr;

			FreeOwnSockets();

			throw;
		}
	}

	// Builds a transport whose sockets belong to the server, with candidates copied from the
	// caller. The listener is set in the initializer list before the IceServer exists, so any
	// fragment or tuple callback made while the IceServer is built already reaches the server.
	WebRtcTransport::WebRtcTransport(
		RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
		WebRtcTransportListener* server, const std::vector<RTC::ICE::IceCandidate>& candidates,
		const FBS::WebRtcTransport::WebRtcTransportOptions* options)
			: RTC::Transport(services, transportId, owner, options->base()),
				webRtcTransportListener(server), iceCandidates(candidates)
	{
		// Checked before anything is allocated, so this throw needs no cleanup.
		if (this->iceCandidates.empty())
		{
			ThrowTypeError("empty iceCandidates");
		}

		try
		{
			this->iceServer = new RTC::ICE::IceServer(
				this, Utils::Crypto::GetRandomString(IceCredentialLength),
				Utils::Crypto::GetRandomString(IceCredentialLength), options->iceConsentTimeout());

			this->dtlsTransport = new RTC::DtlsTransport(this);

			// The server learns of the transport before any channel request can reach it.
			this->webRtcTransportListener->OnWebRtcTransportCreated(this);

			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this,
				/*channelNotificationHandler*/ this);
		}
		catch (const QuorvelError&)
		{
			delete this->dtlsTransport;
			this->dtlsTransport = nullptr;

			// Withdraws its username fragment from the server.
			delete this->iceServer;
			this->iceServer = nullptr;

			throw;
		}
	}

	WebRtcTransport::~WebRtcTransport()
	{
		// The handler is unregistered right after, so no channel request reaches a transport that
		// is being torn down.
		Destroying();

		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->dtlsTransport;
		this->dtlsTransport = nullptr;

		// Reports its fragments and tuples as removed, which reaches the server
		// and closes the TCP connections of TCP tuples.
		delete this->iceServer;
		this->iceServer = nullptr;

		// Runs after the IceServer is deleted, so TCP tuples are closed before the TCP servers
		// they came from are deleted. For a server-fed transport this only clears the candidate
		// list.
		FreeOwnSockets();

		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		// Comes last, so the server hears of the close only after every fragment and tuple of this
		// transport has been withdrawn.
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportClosed(this);
		}
	}

	void
	WebRtcTransport::CreateOwnSockets(const FBS::WebRtcTransport::WebRtcTransportOptions* options)
	{
		const auto* listenSockets = options->listenMode_as_ListenSockets();

		// Only the ListenSockets mode is accepted; any other mode throws before a socket is
		// opened.
		if (!listenSockets)
		{
			ThrowTypeError("missing listenMode ListenSockets in options");
		}

		const auto* listenInfos = listenSockets->listenInfos();

		// Each listen entry yields one candidate, or two when it has an announced address and
		// exposeInternalIp.
		this->iceCandidates.reserve(2u * listenInfos->size());

		// Entries take 10000, 9900, 9800 and so on in request order. The priority is derived
		// before the step, so the first entry uses 10000.
		uint16_t localPreference { WebRtcInitialLocalPreference };

		for (const auto* fbsListenInfo : *listenInfos)
		{
			auto listenInfo = RTC::Transport::ListenInfo::FromFbs(fbsListenInfo);
			const bool exposeInternalIp = fbsListenInfo->exposeInternalIp();
			const uint32_t priority = RTC::ICE::IceCandidate::ComputePriority(localPreference);

			// An entry with another protocol opens nothing but still uses up a preference step.
			localPreference -= WebRtcLocalPreferenceStep;

			if (fbsListenInfo->protocol() == FBS::Transport::Protocol::UDP)
			{
				auto* udpSocket = RTC::UdpSocket::FromListenInfo(this, listenInfo);

				// The map owns the socket and records its announced address, which may be empty.
				// FreeOwnSockets deletes the sockets through these keys.
				this->udpSockets[udpSocket] = listenInfo.announcedAddress;

				// Example: an announced address with exposeInternalIp gives two candidates, the
				// announced one at the entry's priority and the socket's own address 1000 lower.
				// Without an announced address, only the socket's own address is offered.
				if (listenInfo.announcedAddress.empty())
				{
					this->iceCandidates.emplace_back(udpSocket, priority);
				}
				else
				{
					this->iceCandidates.emplace_back(udpSocket, priority, listenInfo.announcedAddress);

					if (exposeInternalIp)
					{
						this->iceCandidates.emplace_back(udpSocket, priority - WebRtcInternalIpPriorityOffset);
					}
				}

				LogDebugTag(
					info, "UDP socket buffer sizes [send:%u, recv:%u]", udpSocket->GetSendBufferSize(),
					udpSocket->GetRecvBufferSize());
			}
			else if (fbsListenInfo->protocol() == FBS::Transport::Protocol::TCP)
			{
				// This transport is both the server's listener and the listener of every
				// connection the server accepts, so TCP packets and closes arrive in the receive
				// methods below.
				auto* tcpServer = RTC::TcpServer::FromListenInfo(this, this, listenInfo);

				this->tcpServers[tcpServer] = listenInfo.announcedAddress;

				if (listenInfo.announcedAddress.empty())
				{
					this->iceCandidates.emplace_back(tcpServer, priority);
				}
				else
				{
					this->iceCandidates.emplace_back(tcpServer, priority, listenInfo.announcedAddress);

					if (exposeInternalIp)
					{
						this->iceCandidates.emplace_back(tcpServer, priority - WebRtcInternalIpPriorityOffset);
					}
				}

				LogDebugTag(
					info, "TCP sockets buffer sizes [send:%u, recv:%u]", tcpServer->GetSendBufferSize(),
					tcpServer->GetRecvBufferSize());
			}
		}
	}

	void WebRtcTransport::FreeOwnSockets()
	{
		// Deletes every owned socket and server and empties the candidate list. A second call
		// finds empty maps and does nothing.
		for (auto& [udpSocket, announcedAddress] : this->udpSockets)
		{
			delete udpSocket;
		}
		this->udpSockets.clear();

		for (auto& [tcpServer, announcedAddress] : this->tcpServers)
		{
			delete tcpServer;
		}
		this->tcpServers.clear();

		this->iceCandidates.clear();
	}

	flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse>
	WebRtcTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The DTLS role reported is the current one, which Connect and MayRunDtlsTransport change.
		// Fingerprints come from the class-wide local list, not from this transport.
		auto iceParameters = FBS::WebRtcTransport::CreateIceParametersDirect(
			builder, this->iceServer->GetUsernameFragment().c_str(),
			this->iceServer->GetPassword().c_str(), true);

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>> candidates;

		candidates.reserve(this->iceCandidates.size());

		for (const auto& iceCandidate : this->iceCandidates)
		{
			candidates.emplace_back(iceCandidate.FillBuffer(builder));
		}

		// Stays a null offset when ICE has no selected tuple, which leaves the field out of the
		// dump.
		flatbuffers::Offset<FBS::Transport::Tuple> iceSelectedTuple;

		if (this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = this->iceServer->GetSelectedTuple()->FillBuffer(builder);
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints;

		for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
		{
			fingerprints.emplace_back(FBS::WebRtcTransport::CreateFingerprintDirect(
				builder, RTC::DtlsTransport::AlgorithmToFbs(fingerprint.algorithm),
				fingerprint.value.c_str()));
		}

		auto dtlsParameters = FBS::WebRtcTransport::CreateDtlsParametersDirect(
			builder, &fingerprints, RTC::DtlsTransport::RoleToFbs(this->dtlsRole));

		auto base = RTC::Transport::FillBuffer(builder);

		return FBS::WebRtcTransport::CreateDumpResponseDirect(
			builder, base, FBS::WebRtcTransport::IceRole::CONTROLLED, iceParameters, &candidates,
			RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()), iceSelectedTuple,
			dtlsParameters, RTC::DtlsTransport::StateToFbs(this->dtlsTransport->GetState()));
	}

	// Reports the same ICE and DTLS state as the dump, without candidates or parameters.
	flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse>
	WebRtcTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		flatbuffers::Offset<FBS::Transport::Tuple> iceSelectedTuple;

		if (this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = this->iceServer->GetSelectedTuple()->FillBuffer(builder);
		}

		auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::WebRtcTransport::CreateGetStatsResponse(
			builder, base, FBS::WebRtcTransport::IceRole::CONTROLLED,
			RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()), iceSelectedTuple,
			RTC::DtlsTransport::StateToFbs(this->dtlsTransport->GetState()));
	}

	void WebRtcTransport::RemoveTuple(RTC::TransportTuple* tuple)
	{
		this->iceServer->RemoveTuple(tuple);
	}

	// Four methods are handled here and every other method goes to RTC::Transport. Exceptions
	// thrown by Connect propagate to the caller.
	void WebRtcTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::TRANSPORT_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcTransport_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::TRANSPORT_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcTransport_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::TRANSPORT_RESTART_ICE:
			{
				RestartIce(request);

				break;
			}

			case FBS::Request::Method::WEBRTCTRANSPORT_CONNECT:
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

	void WebRtcTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		// No notification is specific to this transport, so all of them go to the base class.
		RTC::Transport::HandleNotification(notification);
	}

	void WebRtcTransport::Connect(Channel::ChannelRequest* request)
	{
		// Accepts the peer's DTLS parameters only once. The checks below run before connectCalled
		// is set, so a request rejected for bad parameters can be sent again.
		if (this->connectCalled)
		{
			ThrowError("connect() already called");
		}

		const auto* body = request->GetBody<FBS::WebRtcTransport::ConnectRequest>();
		const auto* dtlsParameters = body->dtlsParameters();

		if (!dtlsParameters || !dtlsParameters->fingerprints())
		{
			ThrowTypeError("missing dtlsParameters.fingerprints");
		}

		if (dtlsParameters->fingerprints()->size() == 0u)
		{
			ThrowTypeError("empty dtlsParameters.fingerprints array");
		}

		// Peers send their preferred fingerprint first.
		const auto* fbsFingerprint = dtlsParameters->fingerprints()->Get(0);
		const RTC::DtlsTransport::Fingerprint fingerprint { RTC::DtlsTransport::AlgorithmFromFbs(
																													fbsFingerprint->algorithm()),
																												fbsFingerprint->value()->str() };

		// The local role is the opposite of the peer's: a peer saying client makes this side
		// server, and one saying server or auto makes it client. After Connect the role is
		// therefore never auto.
		switch (RTC::DtlsTransport::RoleFromFbs(dtlsParameters->role()))
		{
			case RTC::DtlsTransport::Role::CLIENT:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;

				break;
			}

			case RTC::DtlsTransport::Role::AUTO:
			case RTC::DtlsTransport::Role::SERVER:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::CLIENT;

				break;
			}
		}

		this->connectCalled = true;

		this->dtlsTransport->SetRemoteFingerprint(fingerprint);

		// Starts DTLS now if ICE is already up; otherwise the ICE connected or completed callback
		// starts it.
		MayRunDtlsTransport();

		auto response = FBS::WebRtcTransport::CreateConnectResponse(
			Channel::ChannelRequest::bufferBuilder, RTC::DtlsTransport::RoleToFbs(this->dtlsRole));

		request->Accept(FBS::Response::Body::WebRtcTransport_ConnectResponse, response);
	}

	void WebRtcTransport::RestartIce(Channel::ChannelRequest* request)
	{
		// Fresh random credentials replace the old ones in the IceServer and are returned in the
		// response so the peer can be told.
		const std::string usernameFragment = Utils::Crypto::GetRandomString(IceCredentialLength);
		const std::string password = Utils::Crypto::GetRandomString(IceCredentialLength);

		this->iceServer->RestartIce(usernameFragment, password);

		auto response = FBS::Transport::CreateRestartIceResponseDirect(
			Channel::ChannelRequest::bufferBuilder, usernameFragment.c_str(), password.c_str(), true);

		request->Accept(FBS::Response::Body::Transport_RestartIceResponse, response);
	}

	bool WebRtcTransport::IsIceUp() const
	{
		const auto state = this->iceServer->GetState();

		return state == RTC::ICE::IceServer::IceState::CONNECTED ||
					 state == RTC::ICE::IceServer::IceState::COMPLETED;
	}

	bool WebRtcTransport::IsConnected() const
	{
		return IsIceUp() && this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED;
	}

	// DTLS runs only when a tuple is selected, ICE is connected or completed, and the
	// DtlsTransport is not already in the wanted role. Example: if ICE comes up while the role is
	// auto, DTLS runs as server. If Connect then sets client, the roles differ and DTLS is run
	// again as client.
	void WebRtcTransport::MayRunDtlsTransport()
	{
		if (!this->iceServer->GetSelectedTuple())
		{
			return;
		}

		if (this->dtlsTransport->GetLocalRole() == this->dtlsRole)
		{
			return;
		}

		if (!IsIceUp())
		{
			return;
		}

		switch (this->dtlsRole)
		{
			case RTC::DtlsTransport::Role::AUTO:
			{
				// A peer that has not said its role yet talks to us as a client.
				LogDebugTag(
					dtls, "transition from DTLS local role 'auto' to 'server' and running DTLS transport");

				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;
				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}

			case RTC::DtlsTransport::Role::CLIENT:
			{
				LogDebugTag(dtls, "running DTLS transport in local role 'client'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::CLIENT);

				break;
			}

			case RTC::DtlsTransport::Role::SERVER:
			{
				LogDebugTag(dtls, "running DTLS transport in local role 'server'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}
		}
	}

	void WebRtcTransport::EmitIceStateChange(FBS::WebRtcTransport::IceState iceState)
	{
		// Both emitters build into the notifier's shared builder and emit at once.
		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::WebRtcTransport::CreateIceStateChangeNotification(builder, iceState);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE,
			FBS::Notification::Body::WebRtcTransport_IceStateChangeNotification, notification);
	}

	void WebRtcTransport::EmitDtlsStateChange(
		FBS::WebRtcTransport::DtlsState dtlsState, const std::string* remoteCert)
	{
		auto& builder = this->shared->channelNotifier->builder;
		// remoteCert is passed only with CONNECTED. The other states pass null, which leaves the
		// field out.
		auto notification = FBS::WebRtcTransport::CreateDtlsStateChangeNotificationDirect(
			builder, dtlsState, remoteCert ? remoteCert->c_str() : nullptr);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE,
			FBS::Notification::Body::WebRtcTransport_DtlsStateChangeNotification, notification);
	}

	// Receiving.

	void WebRtcTransport::OnUdpSocketPacketReceived(
		RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
		const struct sockaddr* remoteAddr)
	{
		// The tuple lives on the stack, so it exists only for the duration of this call.
		RTC::TransportTuple tuple(socket, remoteAddr);

		// The socket's buffer is ours to decrypt in place during the call.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnTcpConnectionPacketReceived(
		RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnRtcTcpConnectionClosed(
		RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		// A tuple built from the closed connection names the ICE tuple to drop.
		RTC::TransportTuple tuple(connection);

		this->iceServer->RemoveTuple(&tuple);
	}

	void WebRtcTransport::ProcessStunPacketFromWebRtcServer(
		RTC::TransportTuple* tuple, RTC::ICE::StunPacket* packet)
	{
		// The server has already parsed and routed the STUN packet, so only ICE processing is
		// left.
		this->iceServer->ProcessStunPacket(packet, tuple);
	}

	void WebRtcTransport::ProcessNonStunPacketFromWebRtcServer(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// The server has already ruled out STUN, so the STUN check in OnPacketReceived is skipped.
		this->recvTransmission.Update(len, DepLibUV::NowMs());

		OnNonStunPacketReceived(tuple, data, len, bufferLen);
	}

	void WebRtcTransport::OnPacketReceived(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Counts every received byte, including STUN and data that is later dropped.
		this->recvTransmission.Update(len, DepLibUV::NowMs());

		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);

			return;
		}

		OnNonStunPacketReceived(tuple, data, len, bufferLen);
	}

	void WebRtcTransport::OnNonStunPacketReceived(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// RTCP before RTP: RTCP packet types would pass the RTP check too.
		if (RTC::RTCP::Packet::IsRtcp(data, len))
		{
			OnRtcpDataReceived(tuple, data, len);
		}
		else if (RTC::RTP::Packet::IsRtp(data, len))
		{
			OnRtpDataReceived(tuple, data, len, bufferLen);
		}
		else if (WebRtcIsDtls(data, len))
		{
			// Data matching none of the three checks falls through and is dropped without a log.
			OnDtlsDataReceived(tuple, data, len);
		}
	}

	void WebRtcTransport::OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		// Parse() logs what it refuses.
		const std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Parse(data, len));

		if (!packet)
		{
			return;
		}

		this->iceServer->ProcessStunPacket(packet.get(), tuple);
	}

	void WebRtcTransport::OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		// No decryption is tried until DTLS is connected, an inbound SRTP session exists and ICE
		// knows the tuple.
		if (this->dtlsTransport->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			LogDebugTag2(dtls, rtcp, "ignoring RTCP packet while DTLS not connected");

			return;
		}

		if (!this->srtpRecvSession)
		{
			LogDebugTag(srtp, "ignoring RTCP packet due to non receiving SRTP session");

			return;
		}

		if (!this->iceServer->IsValidTuple(tuple))
		{
			LogWarnTag(rtcp, "ignoring RTCP packet coming from an invalid tuple");

			return;
		}

		// Decrypts in place and shortens len to the plain RTCP size. A failure drops the packet
		// with no log here.
		if (!this->srtpRecvSession->DecryptSrtcp(data, &len))
		{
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

	void WebRtcTransport::OnRtpDataReceived(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		if (this->dtlsTransport->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			LogDebugTag2(dtls, rtp, "ignoring RTP packet while DTLS not connected");

			return;
		}

		if (!this->srtpRecvSession)
		{
			LogDebugTag(srtp, "ignoring RTP packet due to non receiving SRTP session");

			return;
		}

		if (!this->iceServer->IsValidTuple(tuple))
		{
			LogWarnTag(rtp, "ignoring RTP packet coming from an invalid tuple");

			return;
		}

		// Parse runs even when decryption fails, because the RTP header stays in the clear under
		// SRTP. This lets the failure log show SSRC, payload type and sequence number, and
		// bufferLen tells Parse how much room lies past len.
		const bool decrypted = this->srtpRecvSession->DecryptSrtp(data, &len);
		auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLen);

		if (!decrypted)
		{
			if (packet)
			{
				LogWarnTag(
					srtp, "DecryptSrtp() failed [ssrc:%u, payloadType:%hhu, seq:%hu]", packet->GetSsrc(),
					packet->GetPayloadType(), packet->GetSequenceNumber());

				delete packet;
			}
			else
			{
				LogWarnTag(srtp, "DecryptSrtp() failed due to an invalid RTP packet");
			}

			return;
		}

		if (!packet)
		{
			LogWarnTag(rtp, "received data is not a valid RTP packet");

			return;
		}

		// Media from a stored tuple means the peer moved there.
		this->iceServer->MayForceSelectedTuple(tuple);

		RTC::Transport::ReceiveRtpPacket(packet);
	}

	void
	WebRtcTransport::OnDtlsDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		// The tuple check and selected-tuple move happen before the state check, so DTLS data
		// later dropped for its state can still move the selected tuple.
		if (!this->iceServer->IsValidTuple(tuple))
		{
			LogWarnTag(dtls, "ignoring DTLS data coming from an invalid tuple");

			return;
		}

		this->iceServer->MayForceSelectedTuple(tuple);

		const auto state = this->dtlsTransport->GetState();

		// Data is passed on only while connecting or connected. In other states, such as failed or
		// closed, it is dropped.
		if (
			state != RTC::DtlsTransport::DtlsState::CONNECTING &&
			state != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			LogWarnTag(dtls, "Transport is not 'connecting' or 'connected', ignoring received DTLS data");

			return;
		}

		this->dtlsTransport->ProcessDtlsData(data, len);
	}

	// Sending.

	void WebRtcTransport::SendRtpPacket(
		RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* onDone)
	{
		// IsConnected means ICE is up and DTLS is connected. The send session is checked as well
		// because creating it can fail in OnDtlsTransportConnected.
		if (!IsConnected() || !this->srtpSendSession)
		{
			ReportNotSent(onDone);

			return;
		}

		const uint8_t* data = packet->GetBuffer();
		size_t len = packet->GetLength();

		// EncryptRtp takes pointers to data and len so it can point them at the encrypted bytes,
		// and those are what is sent and counted.
		if (!this->srtpSendSession->EncryptRtp(&data, &len))
		{
			ReportNotSent(onDone);

			return;
		}

		// Send takes a non-const callback pointer, hence the cast.
		this->iceServer->GetSelectedTuple()->Send(
			data, len, const_cast<std::function<void(bool)>*>(onDone));

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void WebRtcTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected() || !this->srtpSendSession)
		{
			return;
		}

		const uint8_t* data = packet->GetData();
		size_t len = packet->GetSize();

		if (!this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		this->iceServer->GetSelectedTuple()->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void WebRtcTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		// Serialized into the shared buffer first, because GetData and GetSize read the serialized
		// bytes.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		const uint8_t* data = packet->GetData();
		size_t len = packet->GetSize();

		if (!this->srtpSendSession)
		{
			LogWarnTag(rtcp, "ignoring RTCP compound packet due to non sending SRTP session");

			return;
		}

		if (!this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		this->iceServer->GetSelectedTuple()->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void WebRtcTransport::SendMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		// SCTP output leaves this transport through SendSctpData, carried as DTLS application
		// data.
		RTC::Transport::SendSctpMessage(dataConsumer, msg, len, ppid, onDone);
	}

	void WebRtcTransport::SendSctpData(const uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			LogWarnTag(sctp, "DTLS not connected, cannot send SCTP data");

			return;
		}

		this->dtlsTransport->SendApplicationData(data, len);
	}

	void WebRtcTransport::RecvStreamClosed(uint32_t ssrc)
	{
		// Frees the per-SSRC SRTP state of a closed stream. Before DTLS connects there is no
		// session and nothing to do.
		if (this->srtpRecvSession)
		{
			this->srtpRecvSession->RemoveStream(ssrc);
		}
	}

	void WebRtcTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (this->srtpSendSession)
		{
			this->srtpSendSession->RemoveStream(ssrc);
		}
	}

	// ICE.

	void WebRtcTransport::OnIceServerSendStunPacket(
		const RTC::ICE::IceServer* /*iceServer*/, const RTC::ICE::StunPacket* packet,
		RTC::TransportTuple* tuple)
	{
		// STUN replies go on the tuple that ICE names, not on the selected tuple, because checks
		// can arrive on tuples that are not selected.
		tuple->Send(packet->GetBuffer(), packet->GetLength());

		this->sendTransmission.Update(packet->GetLength(), DepLibUV::NowMs());
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentAdded(
		const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment)
	{
		// This and the three callbacks below forward to the listener only when one is set, as the
		// second constructor does.
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportLocalIceUsernameFragmentAdded(
				this, usernameFragment);
		}
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentRemoved(
		const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment)
	{
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportLocalIceUsernameFragmentRemoved(
				this, usernameFragment);
		}
	}

	void WebRtcTransport::OnIceServerTupleAdded(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportTransportTupleAdded(this, tuple);
		}
	}

	void WebRtcTransport::OnIceServerTupleRemoved(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportTransportTupleRemoved(this, tuple);
		}

		// A TCP path ICE no longer uses is not kept open.
		if (tuple->GetProtocol() == RTC::TransportTuple::Protocol::TCP)
		{
			tuple->CloseTcpConnection();
		}
	}

	void WebRtcTransport::OnIceServerSelectedTuple(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		LogDebugTag(ice, "ICE selected tuple");

		// Each change of the selected tuple is reported to the channel together with the new
		// tuple.
		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::WebRtcTransport::CreateIceSelectedTupleChangeNotification(
			builder, tuple->FillBuffer(builder));

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE,
			FBS::Notification::Body::WebRtcTransport_IceSelectedTupleChangeNotification, notification);
	}

	void WebRtcTransport::OnIceServerConnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		LogDebugTag(ice, "ICE connected");

		OnIceServerConnectedOrCompleted(FBS::WebRtcTransport::IceState::CONNECTED);
	}

	void WebRtcTransport::OnIceServerCompleted(const RTC::ICE::IceServer* /*iceServer*/)
	{
		LogDebugTag(ice, "ICE completed");

		OnIceServerConnectedOrCompleted(FBS::WebRtcTransport::IceState::COMPLETED);
	}

	void WebRtcTransport::OnIceServerConnectedOrCompleted(FBS::WebRtcTransport::IceState iceState)
	{
		EmitIceStateChange(iceState);

		MayRunDtlsTransport();

		// If DTLS stayed connected, ICE coming back marks the transport connected again without a
		// new handshake.
		if (this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			RTC::Transport::Connected();
		}
	}

	void WebRtcTransport::OnIceServerDisconnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		LogDebugTag(ice, "ICE disconnected");

		EmitIceStateChange(FBS::WebRtcTransport::IceState::DISCONNECTED);

		// The base class is told of the loss only if DTLS was connected, which matches when
		// Connected is signalled.
		if (this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			RTC::Transport::Disconnected();
		}
	}

	// DTLS.

	void WebRtcTransport::OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		LogDebugTag(dtls, "DTLS connecting");

		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CONNECTING, nullptr);
	}

	void WebRtcTransport::OnDtlsTransportConnected(
		const RTC::DtlsTransport* /*dtlsTransport*/, RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
		uint8_t* srtpLocalKey, size_t srtpLocalKeyLen, uint8_t* srtpRemoteKey, size_t srtpRemoteKeyLen,
		std::string& remoteCert)
	{
		LogDebugTag(dtls, "DTLS connected");

		// A re-handshake brings new keys.
		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		// A failure to create the send session is only logged, and the receive session decides the
		// outcome. If the receive session fails, the send session is deleted too, and neither
		// CONNECTED nor Connected() is signalled.
		try
		{
			this->srtpSendSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::OUTBOUND, srtpCryptoSuite, srtpLocalKey, srtpLocalKeyLen);
		}
		catch (const QuorvelError& error)
		{
			LogError("error creating SRTP sending session: %s", error.what());
		}

		try
		{
			this->srtpRecvSession = new RTC::SrtpSession(
				RTC::SrtpSession::Type::INBOUND, srtpCryptoSuite, srtpRemoteKey, srtpRemoteKeyLen);

			EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CONNECTED, &remoteCert);

			RTC::Transport::Connected();
		}
		catch (const QuorvelError& error)
		{
			LogError("error creating SRTP receiving session: %s", error.what());

			delete this->srtpSendSession;
			this->srtpSendSession = nullptr;
		}
	}

	void WebRtcTransport::OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		LogWarnTag(dtls, "DTLS failed");

		// Failure is reported to the channel only; the base class is not told of a disconnection
		// here.
		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::FAILED, nullptr);
	}

	void WebRtcTransport::OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		LogWarnTag(dtls, "DTLS remotely closed");

		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CLOSED, nullptr);

		// Unlike a failure, a remote close also disconnects the base transport.
		RTC::Transport::Disconnected();
	}

	void WebRtcTransport::OnDtlsTransportSendData(
		const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		// Handshake records go out on the selected tuple; without one they are dropped with a
		// warning.
		auto* tuple = this->iceServer->GetSelectedTuple();

		if (!tuple)
		{
			LogWarnTag(dtls, "no selected tuple set, cannot send DTLS packet");

			return;
		}

		tuple->Send(data, len);

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void WebRtcTransport::OnDtlsTransportApplicationDataReceived(
		const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		// Decrypted DTLS application data is SCTP and is handed to the base class.
		RTC::Transport::ReceiveSctpData(data, len);
	}
} // namespace RTC
