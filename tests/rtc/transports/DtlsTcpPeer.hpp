#pragma once

// A WebRTC peer over ICE-TCP played by the test program itself, for the peers
// that speak ICE only over UDP: RFC 4571 frames on one TCP connection, a
// Binding request that nominates it, a DTLS client with this program's own
// certificate (RTC::DtlsTransport) and SRTP sessions from the keys it
// exports. Needs the loop of a LoopTest (the DTLS timer), Utils::Crypto,
// RTC::DtlsTransport and DepLibSRTP initialized.
//
//   DtlsTcpPeer peer(tcpPort);
//   ASSERT_TRUE(peer.ConnectIce(fragment, password));
//   ... "webRtcTransport.connect" with role client and DtlsTcpPeer::Sha256() ...
//   ASSERT_TRUE(peer.ConnectDtls(workerSha256));
//   peer.SendRtp(PlainTest::RtpPacket(...));

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/transports/DtlsTransport.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

namespace WebRtcTest
{
	class DtlsTcpPeer : public RTC::DtlsTransport::Listener
	{
	public:
		static constexpr std::chrono::milliseconds FrameTimeout { 2000 };

		// This program's sha-256 fingerprint, to announce to the worker.
		static std::string Sha256()
		{
			for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
			{
				if (fingerprint.algorithm == RTC::DtlsTransport::FingerprintAlgorithm::SHA_256)
				{
					return fingerprint.value;
				}
			}

			return "";
		}

		explicit DtlsTcpPeer(uint16_t port)
				: tcp(port), dtls(std::make_unique<RTC::DtlsTransport>(this))
		{
		}

	public:
		bool TcpConnected() const { return this->tcp.connected; }

		// A Binding request that nominates the connection; true on a success
		// response.
		bool ConnectIce(const std::string& usernameFragment, const std::string& password)
		{
			IceTest::Request request;

			request.username = usernameFragment + ":tcppeer";
			request.password = password;
			request.useCandidate = true;
			this->tcp.SendFrame(IceTest::build(request));

			const auto answer = this->tcp.ReceiveFrame(FrameTimeout);

			return answer && answer->size() >= 20u && (*answer)[0] == 0x01u && (*answer)[1] == 0x01u;
		}

		// Runs the handshake as client until it connects or fails.
		bool ConnectDtls(const std::string& workerSha256)
		{
			this->dtls->SetRemoteFingerprint(
				{ RTC::DtlsTransport::FingerprintAlgorithm::SHA_256, workerSha256 });
			this->dtls->Run(RTC::DtlsTransport::Role::CLIENT);

			while (this->dtls->GetState() == RTC::DtlsTransport::DtlsState::CONNECTING)
			{
				const auto frame = this->tcp.ReceiveFrame(FrameTimeout);

				if (!frame)
				{
					return false;
				}

				if (IsDtls(*frame))
				{
					this->dtls->ProcessDtlsData(frame->data(), frame->size());
				}
			}

			return this->dtls->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED &&
						 this->srtpSendSession && this->srtpRecvSession;
		}

		void SendRtp(const std::vector<uint8_t>& packet)
		{
			const uint8_t* data = packet.data();
			size_t len = packet.size();

			ASSERT_TRUE(this->srtpSendSession->EncryptRtp(&data, &len));
			this->tcp.SendFrame({ data, data + len });
		}

		// The next RTP packet, decrypted; RTCP and DTLS frames are passed over.
		// Nothing when none comes in time or one does not decrypt.
		std::optional<std::vector<uint8_t>> ReceiveRtp()
		{
			while (true)
			{
				auto frame = this->tcp.ReceiveFrame(FrameTimeout);

				if (!frame)
				{
					return std::nullopt;
				}

				if (frame->size() < 12u || ((*frame)[0] & 0xC0u) != 0x80u || IsRtcp(*frame))
				{
					continue;
				}

				size_t len = frame->size();

				if (!this->srtpRecvSession->DecryptSrtp(frame->data(), &len))
				{
					return std::nullopt;
				}

				frame->resize(len);

				return frame;
			}
		}

		// True once the worker closed the connection.
		bool Closed()
		{
			while (this->tcp.ReceiveFrame(FrameTimeout))
			{
			}

			return this->tcp.peerClosed;
		}

		// RTC::DtlsTransport::Listener.
	public:
		void OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/) override {}
		void OnDtlsTransportConnected(
			const RTC::DtlsTransport* /*dtlsTransport*/, RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
			uint8_t* srtpLocalKey, size_t srtpLocalKeyLen, uint8_t* srtpRemoteKey,
			size_t srtpRemoteKeyLen, std::string& /*remoteCert*/) override
		{
			this->srtpSendSession = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::OUTBOUND, srtpCryptoSuite, srtpLocalKey, srtpLocalKeyLen);
			this->srtpRecvSession = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::INBOUND, srtpCryptoSuite, srtpRemoteKey, srtpRemoteKeyLen);
		}
		void OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/) override {}
		void OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/) override {}
		void OnDtlsTransportSendData(
			const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
		{
			// The close alert of a transport whose connection the worker closed
			// has nowhere to go.
			if (this->tcp.peerClosed)
			{
				return;
			}

			this->tcp.SendFrame({ data, data + len });
		}
		void OnDtlsTransportApplicationDataReceived(
			const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* /*data*/, size_t /*len*/) override
		{
		}

	private:
		static bool IsDtls(const std::vector<uint8_t>& frame)
		{
			return frame.size() >= 13u && frame[0] >= 20u && frame[0] <= 63u;
		}

		static bool IsRtcp(const std::vector<uint8_t>& frame)
		{
			return frame[1] >= 192u && frame[1] <= 223u;
		}

		TcpPeer tcp;
		std::unique_ptr<RTC::SrtpSession> srtpSendSession;
		std::unique_ptr<RTC::SrtpSession> srtpRecvSession;
		// Last: its destructor's close alert still leaves through the connection.
		std::unique_ptr<RTC::DtlsTransport> dtls;
	};
} // namespace WebRtcTest
