#pragma once

// A WebRTC endpoint in the test process that sends media to a WebRTC
// transport of a worker process without an outside tool: one UDP socket on
// 127.0.0.1, a nominating Binding request (ICE), the DTLS handshake as client
// (DtlsSrtpClient) and SRTP with the keys it exports. The caller sets up
// Utils::Crypto (STUN integrity) and DepLibSRTP first.
//
//   WebRtcMediaPeer peer;
//   worker.Request(Method::WEBRTCTRANSPORT_CONNECT, "t1", peer.ConnectRequest());
//   ASSERT_TRUE(peer.ConnectIce(port, usernameFragment, password));
//   ASSERT_TRUE(peer.ConnectDtls());
//   peer.SendRtp(PlainTest::RtpPacket(...));

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/transports/SrtpSession.hpp"
#include "tests/rtc/transports/DtlsSrtpClient.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

namespace WebRtcTest
{
	class WebRtcMediaPeer
	{
	public:
		// "webRtcTransport.connect" for this peer: its fingerprint, and the client
		// role for itself, so that the worker runs DTLS as server.
		WorkerDriver::RequestBodyBuilder ConnectRequest() const
		{
			return Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, this->dtls.Sha256Fingerprint());
		}

		// One nominating Binding request; true when a success response comes.
		bool ConnectIce(
			uint16_t port, const std::string& usernameFragment, const std::string& password,
			std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
		{
			IceTest::Request request;

			this->remotePort = port;
			request.username = usernameFragment + ":peer";
			request.password = password;
			request.useCandidate = true;
			this->socket.SendTo(port, IceTest::build(request));

			const auto answer = this->socket.Receive(timeout);

			// Binding success response.
			return answer && answer->size() >= 20u && (*answer)[0] == 0x01u && (*answer)[1] == 0x01u;
		}

		// The DTLS handshake as client; on success the outbound SRTP session is
		// ready.
		bool ConnectDtls()
		{
			const bool connected = this->dtls.Handshake(
				[this](const std::vector<uint8_t>& bytes) { this->socket.SendTo(this->remotePort, bytes); },
				[this](std::chrono::milliseconds wait) { return this->socket.Receive(wait); });

			if (!connected)
			{
				return false;
			}

			this->srtp = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::OUTBOUND, DtlsSrtpClient::Suite,
				this->dtls.ClientMasterKey().data(), DtlsSrtpClient::MasterLength);

			return true;
		}

		// Protects the packet and sends it to the transport.
		void SendRtp(const std::vector<uint8_t>& packet)
		{
			const uint8_t* data = packet.data();
			size_t length = packet.size();

			ASSERT_TRUE(this->srtp && this->srtp->EncryptRtp(&data, &length));

			this->socket.SendTo(this->remotePort, std::vector<uint8_t>(data, data + length));
		}

	private:
		PlainTest::PlainPeer socket;
		uint16_t remotePort { 0u };
		DtlsSrtpClient dtls;
		std::unique_ptr<RTC::SrtpSession> srtp;
	};
} // namespace WebRtcTest
