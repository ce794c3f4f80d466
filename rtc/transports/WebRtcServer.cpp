// Lets many WebRTC transports share one set of UDP sockets and TCP servers. The constructor binds
// one socket or server per listen info. Transports then register themselves, their local ICE
// username fragments and their tuples, and the server keeps three lookups: the transport set,
// fragment to transport, and tuple hash to transport. Each received packet is wrapped in a stack
// TransportTuple. STUN goes to the transport owning the tuple, or else to the one whose fragment
// opens the USERNAME; other data goes only to a transport that already owns the tuple. The
// destructor tells every transport the server is gone before freeing the sockets.
#define QV_CLASS "RTC::WebRtcServer"

#include "rtc/transports/WebRtcServer.hpp"

#include <memory>

#include "channel/ChannelRequest.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	namespace
	{
		// As in a transport on its own sockets: the first entry ranks highest,
		// a preferred protocol 1000 higher still.
		constexpr uint16_t WebRtcServerLocalPreference { 10000u };
		// For example, with preferUdp the first UDP entry gets local preference 11000 and the next
		// entry 10900, while TCP entries start at 10000.
		constexpr uint16_t WebRtcServerPreferredLocalPreference { 11000u };
		constexpr uint16_t WebRtcServerLocalPreferenceStep { 100u };
		// Lowers the priority of the extra candidate that shows the socket's own IP next to an
		// announced one.
		constexpr uint32_t WebRtcServerInternalIpPriorityOffset { 1000u };
	} // namespace

	WebRtcServer::WebRtcServer(
		RTC::Shared* services, const std::string& webRtcServerId,
		const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos)
			: id(webRtcServerId), shared(services)
	{
		// An absent vector is as empty as an empty one.
		if (!listenInfos || listenInfos->size() == 0u)
		{
			LogError("wrong listenInfos (empty array)");

			ThrowTypeError("wrong listenInfos (empty array)");
		}

		try
		{
			// Each bound socket is recorded at once, so if a later listen info fails, the catch
			// block can free every earlier one.
			for (const auto* fbsListenInfo : *listenInfos)
			{
				auto listenInfo = RTC::Transport::ListenInfo::FromFbs(fbsListenInfo);
				const bool exposeInternalIp = fbsListenInfo->exposeInternalIp();

				// A protocol other than UDP or TCP adds no entry.
				if (fbsListenInfo->protocol() == FBS::Transport::Protocol::UDP)
				{
					auto* udpSocket = RTC::UdpSocket::FromListenInfo(this, listenInfo);

					this->udpSocketOrTcpServers.push_back(
						{ udpSocket, nullptr, listenInfo.announcedAddress, exposeInternalIp });

					LogDebugTag(
						info, "UDP socket send buffer size: %d, recv buffer size: %d",
						udpSocket->GetSendBufferSize(), udpSocket->GetRecvBufferSize());
				}
				else if (fbsListenInfo->protocol() == FBS::Transport::Protocol::TCP)
				{
					auto* tcpServer = RTC::TcpServer::FromListenInfo(this, this, listenInfo);

					this->udpSocketOrTcpServers.push_back(
						{ nullptr, tcpServer, listenInfo.announcedAddress, exposeInternalIp });

					LogDebugTag(
						info, "TCP server send buffer size: %d, recv buffer size: %d",
						tcpServer->GetSendBufferSize(), tcpServer->GetRecvBufferSize());
				}
			}

			// Registration comes only after every socket exists, so a failure earlier leaves
			// nothing registered.
			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
		}
		catch (const QuorvelError&)
		{
			// A constructor that throws gets no destructor call, so the sockets are freed here
			// before rethrowing.
			FreeSockets();

			throw;
		}
	}

	WebRtcServer::~WebRtcServer()
	{
		this->closing = true;

		// Unregistering first means no channel request reaches a server that is being torn down.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		// Each router deletes its transport at once; the set is not touched
		// meanwhile since closing is set.
		for (auto* webRtcTransport : this->webRtcTransports)
		{
			webRtcTransport->ListenServerClosed();
		}
		this->webRtcTransports.clear();

		// Sockets go last, after every transport has been told that the server is closing.
		FreeSockets();
	}

	void WebRtcServer::FreeSockets()
	{
		for (auto& entry : this->udpSocketOrTcpServers)
		{
			// Each entry holds only one of the two, and deleting the null one does nothing.
			delete entry.udpSocket;
			delete entry.tcpServer;
		}
		this->udpSocketOrTcpServers.clear();
	}

	flatbuffers::Offset<FBS::WebRtcServer::DumpResponse>
	WebRtcServer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> udpSockets;
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> tcpServers;

		for (const auto& entry : this->udpSocketOrTcpServers)
		{
			// An entry without a UDP socket holds a TCP server.
			if (entry.udpSocket)
			{
				udpSockets.emplace_back(FBS::WebRtcServer::CreateIpPortDirect(
					builder, entry.udpSocket->GetLocalIp().c_str(), entry.udpSocket->GetLocalPort()));
			}
			else
			{
				tcpServers.emplace_back(FBS::WebRtcServer::CreateIpPortDirect(
					builder, entry.tcpServer->GetLocalIp().c_str(), entry.tcpServer->GetLocalPort()));
			}
		}

		std::vector<flatbuffers::Offset<flatbuffers::String>> webRtcTransportIds;

		for (const auto* webRtcTransport : this->webRtcTransports)
		{
			webRtcTransportIds.emplace_back(builder.CreateString(webRtcTransport->id));
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IceUserNameFragment>> fragments;

		for (const auto& [fragment, webRtcTransport] : this->mapLocalIceUsernameFragmentWebRtcTransport)
		{
			fragments.emplace_back(FBS::WebRtcServer::CreateIceUserNameFragmentDirect(
				builder, fragment.c_str(), webRtcTransport->id.c_str()));
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcServer::TupleHash>> tupleHashes;

		for (const auto& [hash, webRtcTransport] : this->mapTupleWebRtcTransport)
		{
			tupleHashes.emplace_back(
				FBS::WebRtcServer::CreateTupleHashDirect(builder, hash, webRtcTransport->id.c_str()));
		}

		return FBS::WebRtcServer::CreateDumpResponseDirect(
			builder, this->id.c_str(), &udpSockets, &tcpServers, &webRtcTransportIds, &fragments,
			&tupleHashes);
	}

	std::vector<RTC::ICE::IceCandidate> WebRtcServer::GetIceCandidates(
		bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const
	{
		std::vector<RTC::ICE::IceCandidate> iceCandidates;
		uint16_t udpPreference =
			preferUdp ? WebRtcServerPreferredLocalPreference : WebRtcServerLocalPreference;
		uint16_t tcpPreference =
			preferTcp ? WebRtcServerPreferredLocalPreference : WebRtcServerLocalPreference;

		// Both preferences drop by 100 for every entry, whether or not it produced a candidate.
		// For example, with a UDP entry then a TCP entry and preferTcp set, UDP gets 10000 and TCP
		// gets 11000 − 100 = 10900.
		for (const auto& entry : this->udpSocketOrTcpServers)
		{
			if (entry.udpSocket && enableUdp)
			{
				const uint32_t priority = RTC::ICE::IceCandidate::ComputePriority(udpPreference);

				if (entry.announcedAddress.empty())
				{
					iceCandidates.emplace_back(entry.udpSocket, priority);
				}
				else
				{
					iceCandidates.emplace_back(entry.udpSocket, priority, entry.announcedAddress);

					if (entry.exposeInternalIp)
					{
						// This candidate has no announced address, so it shows the socket's own
						// IP, with a priority 1000 lower.
						iceCandidates.emplace_back(
							entry.udpSocket, priority - WebRtcServerInternalIpPriorityOffset);
					}
				}
			}
			else if (entry.tcpServer && enableTcp)
			{
				const uint32_t priority = RTC::ICE::IceCandidate::ComputePriority(tcpPreference);

				if (entry.announcedAddress.empty())
				{
					iceCandidates.emplace_back(entry.tcpServer, priority);
				}
				else
				{
					iceCandidates.emplace_back(entry.tcpServer, priority, entry.announcedAddress);

					if (entry.exposeInternalIp)
					{
						iceCandidates.emplace_back(
							entry.tcpServer, priority - WebRtcServerInternalIpPriorityOffset);
					}
				}
			}

			udpPreference -= WebRtcServerLocalPreferenceStep;
			tcpPreference -= WebRtcServerLocalPreferenceStep;
		}

		return iceCandidates;
	}

	void WebRtcServer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::WEBRTCSERVER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcServer_DumpResponse, dump);

				break;
			}

			default:
			{
				// An unknown method throws, and the request is not accepted.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	std::string WebRtcServer::GetLocalIceUsernameFragmentFromReceivedStunPacket(
		const RTC::ICE::StunPacket* packet)
	{
		// USERNAME is "<our fragment>:<their fragment>".
		const std::string_view username = packet->GetUsername();
		// For example, "abc:xyz" gives "abc". A username without a colon is used whole, and an
		// absent one gives an empty fragment.
		const auto colon = username.find(':');

		return std::string(colon == std::string_view::npos ? username : username.substr(0u, colon));
	}

	void WebRtcServer::OnUdpSocketPacketReceived(
		RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen,
		const struct sockaddr* remoteAddr)
	{
		// The tuple points at remoteAddr, which is valid only during this call; a tuple kept past
		// it must be a copy, which stores its own address.
		RTC::TransportTuple tuple(socket, remoteAddr);

		// The socket's buffer is ours to decrypt in place during the call.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnTcpConnectionPacketReceived(
		RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnRtcTcpConnectionClosed(
		RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		// A fresh tuple for the same connection hashes the same as the one the transport
		// registered, so it finds that tuple's owner.
		RTC::TransportTuple tuple(connection);
		const auto it = this->mapTupleWebRtcTransport.find(tuple.GetHash());

		if (it == this->mapTupleWebRtcTransport.end())
		{
			return;
		}

		it->second->RemoveTuple(&tuple);
	}

	void WebRtcServer::OnPacketReceived(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Only the header decides this; a packet that looks like STUN but fails to parse is
		// dropped later, not treated as media.
		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);
		}
		else
		{
			OnNonStunDataReceived(tuple, data, len, bufferLen);
		}
	}

	void WebRtcServer::OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		// Parse returns null for bad bytes. The packet is deleted on return, and its views point
		// into data.
		const std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Parse(data, len));

		if (!packet)
		{
			LogWarnTag(ice, "ignoring wrong STUN packet received");

			return;
		}

		// A known tuple wins over the USERNAME, so a packet from a registered path always reaches
		// that path's owner.
		const auto tupleIt = this->mapTupleWebRtcTransport.find(tuple->GetHash());

		if (tupleIt != this->mapTupleWebRtcTransport.end())
		{
			tupleIt->second->ProcessStunPacketFromWebRtcServer(tuple, packet.get());

			return;
		}

		// Only packets from unclaimed paths are routed by fragment, which is how a transport first
		// learns a new path.
		const auto fragmentIt = this->mapLocalIceUsernameFragmentWebRtcTransport.find(
			GetLocalIceUsernameFragmentFromReceivedStunPacket(packet.get()));

		if (fragmentIt == this->mapLocalIceUsernameFragmentWebRtcTransport.end())
		{
			LogWarnTag(ice, "ignoring received STUN packet with unknown remote ICE usernameFragment");

			return;
		}

		fragmentIt->second->ProcessStunPacketFromWebRtcServer(tuple, packet.get());
	}

	void WebRtcServer::OnNonStunDataReceived(
		RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Tuples enter this map only through OnWebRtcTransportTransportTupleAdded, so data from a
		// path that no transport has claimed is dropped.
		const auto it = this->mapTupleWebRtcTransport.find(tuple->GetHash());

		if (it == this->mapTupleWebRtcTransport.end())
		{
			LogWarnTag(ice, "ignoring received non STUN data from unknown tuple");

			return;
		}

		it->second->ProcessNonStunPacketFromWebRtcServer(tuple, data, len, bufferLen);
	}

	void WebRtcServer::OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport)
	{
		Assert(
			this->webRtcTransports.find(webRtcTransport) == this->webRtcTransports.end(),
			"WebRtcTransport already handled");

		// Insertion order does not matter; the set is used for lookup, dumping and the
		// destructor's walk.
		this->webRtcTransports.insert(webRtcTransport);
	}

	void WebRtcServer::OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport)
	{
		Assert(
			this->webRtcTransports.find(webRtcTransport) != this->webRtcTransports.end(),
			"WebRtcTransport not handled");

		// While closing, the destructor walks the set.
		if (!this->closing)
		{
			// The existing entry stays until the destructor clears the whole set after its loop.
			this->webRtcTransports.erase(webRtcTransport);
		}
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentAdded(
		RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment)
	{
		Assert(
			this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment) ==
				this->mapLocalIceUsernameFragmentWebRtcTransport.end(),
			"local ICE username fragment already exists in the table");

		// Each fragment maps to exactly one transport; a duplicate fails the assertion above.
		this->mapLocalIceUsernameFragmentWebRtcTransport[usernameFragment] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentRemoved(
		RTC::WebRtcTransport* /*webRtcTransport*/, const std::string& usernameFragment)
	{
		Assert(
			this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment) !=
				this->mapLocalIceUsernameFragmentWebRtcTransport.end(),
			"local ICE username fragment not found in the table");

		this->mapLocalIceUsernameFragmentWebRtcTransport.erase(usernameFragment);
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleAdded(
		RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple)
	{
		// The first transport to claim a hash keeps it; a later claim is logged and ignored.
		if (this->mapTupleWebRtcTransport.contains(tuple->GetHash()))
		{
			LogWarnTag(ice, "tuple hash already exists in the table");

			return;
		}

		this->mapTupleWebRtcTransport[tuple->GetHash()] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleRemoved(
		RTC::WebRtcTransport* /*webRtcTransport*/, RTC::TransportTuple* tuple)
	{
		// Removing an unknown hash only logs, so removing a tuple twice does nothing more.
		if (!this->mapTupleWebRtcTransport.contains(tuple->GetHash()))
		{
			LogDebugTag(ice, "tuple hash not found in the table");

			return;
		}

		// The entry is erased by hash alone, whichever transport asks.
		this->mapTupleWebRtcTransport.erase(tuple->GetHash());
	}
} // namespace RTC
