#pragma once

// Helpers of the ICE server tests: a listener that records what the server
// tells it, and Binding requests built as a peer's agent builds them.

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "rtc/transports/IceServer.hpp"
#include "rtc/transports/StunPacket.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "worker/utils/Crypto.hpp"

namespace IceTest
{
	using Bytes = std::vector<uint8_t>;

	inline std::string portOf(const RTC::TransportTuple* tuple)
	{
		const auto* addr = reinterpret_cast<const struct sockaddr_in*>(tuple->GetRemoteAddress());

		return std::to_string(ntohs(addr->sin_port));
	}

	inline struct sockaddr_in loopbackAddress(uint16_t port)
	{
		struct sockaddr_in addr;

		std::memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		return addr;
	}

	// Records each call as one line: "sent <class> <error code>", "fragment+ X",
	// "fragment- X", "added <remote port>", "removed <port>", "selected <port>",
	// "connected", "completed", "disconnected".
	class RecordingListener : public RTC::ICE::IceServer::Listener
	{
	public:
		void OnIceServerSendStunPacket(
			const RTC::ICE::IceServer* /*iceServer*/, const RTC::ICE::StunPacket* packet,
			RTC::TransportTuple* tuple) override
		{
			std::string_view reason;
			const uint16_t code = packet->GetErrorCode(reason);

			this->lastSent.assign(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
			this->lastSentPort = portOf(tuple);
			this->events.push_back(
				"sent " + std::to_string(static_cast<int>(packet->GetClass())) + " " +
				std::to_string(code));
		}
		void OnIceServerLocalUsernameFragmentAdded(
			const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("fragment+ " + usernameFragment);
		}
		void OnIceServerLocalUsernameFragmentRemoved(
			const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("fragment- " + usernameFragment);
		}
		void OnIceServerTupleAdded(
			const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("added " + portOf(tuple));
		}
		void OnIceServerTupleRemoved(
			const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("removed " + portOf(tuple));

			// What a transport does when the tuple is a TCP connection: closing it
			// comes back into RemoveTuple(), which must leave the list alone.
			if (this->removeAgainOnRemoved)
			{
				const_cast<RTC::ICE::IceServer*>(iceServer)->RemoveTuple(tuple);
			}
		}
		void OnIceServerSelectedTuple(
			const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("selected " + portOf(tuple));
		}
		void OnIceServerConnected(const RTC::ICE::IceServer* /*iceServer*/) override
		{
			this->events.push_back("connected");
		}
		void OnIceServerCompleted(const RTC::ICE::IceServer* /*iceServer*/) override
		{
			this->events.push_back("completed");
		}
		void OnIceServerDisconnected(const RTC::ICE::IceServer* /*iceServer*/) override
		{
			this->events.push_back("disconnected");
		}

		// The events since the last call.
		std::vector<std::string> Take()
		{
			std::vector<std::string> taken;

			taken.swap(this->events);

			return taken;
		}

	public:
		std::vector<std::string> events;
		Bytes lastSent;
		std::string lastSentPort;
		bool removeAgainOnRemoved { false };
	};

	// What a Binding request carries; by default a valid check of a controlling
	// agent without nomination.
	struct Request
	{
		std::string username;
		std::string password;
		bool priority { true };
		bool fingerprint { true };
		bool integrity { true };
		bool useCandidate { false };
		bool iceControlling { true };
		bool iceControlled { false };
		bool hasNomination { false };
		uint32_t nomination { 0u };
		RTC::ICE::StunPacket::Class klass { RTC::ICE::StunPacket::Class::REQUEST };
		uint16_t method { 1u };
	};

	inline Bytes build(const Request& request)
	{
		using RTC::ICE::StunPacket;

		uint8_t buffer[1024];
		std::unique_ptr<StunPacket> packet(StunPacket::Factory(
			buffer, sizeof(buffer), request.klass, static_cast<StunPacket::Method>(request.method)));

		if (!request.username.empty())
		{
			packet->AddUsername(request.username);
		}

		if (request.priority)
		{
			packet->AddPriority(0x6e7f1effu);
		}

		if (request.iceControlling)
		{
			packet->AddIceControlling(0x0102030405060708u);
		}

		if (request.iceControlled)
		{
			packet->AddIceControlled(0x0102030405060708u);
		}

		if (request.useCandidate)
		{
			packet->AddUseCandidate();
		}

		if (request.hasNomination)
		{
			packet->AddNomination(request.nomination);
		}

		if (request.integrity)
		{
			if (request.fingerprint)
			{
				packet->Protect(request.password);
			}
			else
			{
				// MESSAGE-INTEGRITY alone, as RFC 5389 section 15.4 computes it.
				const size_t length = packet->GetLength();

				buffer[2] = static_cast<uint8_t>((length + 24u - 20u) >> 8);
				buffer[3] = static_cast<uint8_t>(length + 24u - 20u);

				const uint8_t* hmac = Utils::Crypto::GetHmacSha1(
					request.password.data(), request.password.size(), buffer, length);

				packet->StoreNewAttribute(StunPacket::AttributeType::MESSAGE_INTEGRITY, hmac, 20u);
			}
		}
		else if (request.fingerprint)
		{
			packet->Protect();
		}

		return { buffer, buffer + packet->GetLength() };
	}
} // namespace IceTest
