#pragma once

// SctpAssociationRecorder: the listener of an RTC::SctpAssociation in tests;
// it keeps every packet the association wants sent and everything it reports.
//
// UsrSctpAddress: a real association left idle, as an AF_CONN address that
// the library knows and whose output reaches a recorder. Tests that drive
// usrsctp sockets of their own bind them to other ports of that address
// (its own socket holds RTC::SctpAssociation::Port).

#include <cstdint>
#include <deque>
#include <netinet/in.h>
#include <string>
#include <vector>

#include <usrsctp.h>

#include "rtc/transports/SctpAssociation.hpp"

class SctpAssociationRecorder : public RTC::SctpAssociation::Listener
{
public:
	struct Message
	{
		uint16_t streamId;
		std::vector<uint8_t> data;
		uint32_t ppid;
	};

public:
	// The state events since the last call: "connecting", "connected", "failed", "closed".
	std::vector<std::string> TakeEvents()
	{
		std::vector<std::string> taken;

		taken.swap(this->events);

		return taken;
	}

	// RTC::SctpAssociation::Listener.
public:
	void OnSctpAssociationConnecting(RTC::SctpAssociation* /*sctpAssociation*/) override
	{
		this->events.emplace_back("connecting");
	}
	void OnSctpAssociationConnected(RTC::SctpAssociation* /*sctpAssociation*/) override
	{
		this->events.emplace_back("connected");
	}
	void OnSctpAssociationFailed(RTC::SctpAssociation* /*sctpAssociation*/) override
	{
		this->events.emplace_back("failed");
	}
	void OnSctpAssociationClosed(RTC::SctpAssociation* /*sctpAssociation*/) override
	{
		this->events.emplace_back("closed");
	}
	void OnSctpAssociationSendData(
		RTC::SctpAssociation* /*sctpAssociation*/, const uint8_t* data, size_t len) override
	{
		this->sent.emplace_back(data, data + len);
	}
	void OnSctpAssociationMessageReceived(
		RTC::SctpAssociation* /*sctpAssociation*/, uint16_t streamId, const uint8_t* msg, size_t len,
		uint32_t ppid) override
	{
		this->messages.push_back(Message { streamId, std::vector<uint8_t>(msg, msg + len), ppid });
	}
	void OnSctpAssociationBufferedAmount(
		RTC::SctpAssociation* /*sctpAssociation*/, uint32_t bufferedAmount) override
	{
		this->bufferedAmounts.push_back(bufferedAmount);
	}

public:
	// Packets not yet taken by the test.
	std::deque<std::vector<uint8_t>> sent;
	std::vector<std::string> events;
	std::vector<Message> messages;
	std::vector<uint32_t> bufferedAmounts;
};

class UsrSctpAddress
{
public:
	UsrSctpAddress() : association(&this->recorder, 1024u, 1024u, 262144u, 262144u, false) {}

public:
	uint64_t GetId() const { return this->association.GetId(); }
	void* Address() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(GetId())); }
	sockaddr_conn SocketAddress(uint16_t port) const
	{
		sockaddr_conn address {};

		address.sconn_family = AF_CONN;
		address.sconn_port = htons(port);
		address.sconn_addr = Address();

		return address;
	}

public:
	SctpAssociationRecorder recorder;
	RTC::SctpAssociation association;
};
