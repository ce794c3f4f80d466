#pragma once

// A small host of one ICE server, as a WebRTC transport hosts it: one UDP
// socket on 127.0.0.1 bound through the port manager, whose STUN datagrams go
// to the server and whose responses go back on their tuple. Other datagrams
// are counted when they arrive on a tuple the server validated.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc/transports/IceServer.hpp"
#include "rtc/transports/StunPacket.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"

class IceTestHost : public RTC::UdpSocket::Listener, public RTC::ICE::IceServer::Listener
{
public:
	IceTestHost(
		const std::string& usernameFragment, const std::string& password, uint8_t consentTimeoutSec)
	{
		std::string ip { "127.0.0.1" };

		this->socket = new RTC::UdpSocket(this, ip, 0u, RTC::Transport::SocketFlags {});
		this->server = new RTC::ICE::IceServer(this, usernameFragment, password, consentTimeoutSec);
	}
	~IceTestHost() override
	{
		delete this->server;
		delete this->socket;
	}

public:
	uint16_t GetPort() const { return this->socket->GetLocalPort(); }
	RTC::ICE::IceServer* GetServer() const { return this->server; }

	// RTC::UdpSocket::Listener.
public:
	void OnUdpSocketPacketReceived(
		RTC::UdpSocket* udpSocket, const uint8_t* data, size_t len, size_t /*bufferLen*/,
		const struct sockaddr* remoteAddr) override
	{
		RTC::TransportTuple tuple(udpSocket, remoteAddr);

		if (!RTC::ICE::StunPacket::IsStun(data, len))
		{
			if (this->server->IsValidTuple(&tuple))
			{
				this->datagrams.emplace_back(data, data + len);
			}

			return;
		}

		// The receive buffer is the socket's to lend while the call lasts.
		std::unique_ptr<RTC::ICE::StunPacket> packet(
			RTC::ICE::StunPacket::Parse(const_cast<uint8_t*>(data), len));

		if (!packet)
		{
			return;
		}

		this->server->ProcessStunPacket(packet.get(), &tuple);
	}

	// RTC::ICE::IceServer::Listener.
public:
	void OnIceServerSendStunPacket(
		const RTC::ICE::IceServer* /*iceServer*/, const RTC::ICE::StunPacket* packet,
		RTC::TransportTuple* tuple) override
	{
		tuple->Send(packet->GetBuffer(), packet->GetLength());
	}
	void OnIceServerLocalUsernameFragmentAdded(
		const RTC::ICE::IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
	{
	}
	void OnIceServerLocalUsernameFragmentRemoved(
		const RTC::ICE::IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
	{
	}
	void OnIceServerTupleAdded(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/) override
	{
	}
	void OnIceServerTupleRemoved(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/) override
	{
	}
	void OnIceServerSelectedTuple(
		const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/) override
	{
		this->states.emplace_back("selected");
	}
	void OnIceServerConnected(const RTC::ICE::IceServer* /*iceServer*/) override
	{
		this->states.emplace_back("connected");
	}
	void OnIceServerCompleted(const RTC::ICE::IceServer* /*iceServer*/) override
	{
		this->states.emplace_back("completed");
	}
	void OnIceServerDisconnected(const RTC::ICE::IceServer* /*iceServer*/) override
	{
		this->states.emplace_back("disconnected");
	}

public:
	// What the server reported, in order: "selected", "connected",
	// "completed", "disconnected".
	std::vector<std::string> states;
	// Non-STUN datagrams received on a valid tuple.
	std::vector<std::vector<uint8_t>> datagrams;

private:
	RTC::UdpSocket* socket { nullptr };
	RTC::ICE::IceServer* server { nullptr };
};
