#pragma once

// A WebRTC endpoint in the test process, for tests that need media through a
// WebRTC transport of a worker process without an outside tool: one UDP
// socket on 127.0.0.1, a Binding request with USE-CANDIDATE (ICE), a DTLS
// handshake as client with a self-signed EC certificate over OpenSSL, and
// SRTP (AES_CM_128_HMAC_SHA1_80) with the keys that handshake exports. The
// caller sets up Utils::Crypto (STUN integrity) and DepLibSRTP first.
//
//   DtlsSrtpPeer peer;
//   worker.Request(Method::WEBRTCTRANSPORT_CONNECT, "t1", peer.ConnectRequest());
//   ASSERT_TRUE(peer.ConnectIce(port, usernameFragment, password));
//   ASSERT_TRUE(peer.ConnectDtls());
//   peer.SendRtp(PlainTest::RtpPacket(...));

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "rtc/transports/SrtpSession.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

namespace WebRtcTest
{
	class DtlsSrtpPeer
	{
	public:
		static constexpr size_t SrtpKeyLength { 16u };
		static constexpr size_t SrtpSaltLength { 14u };

	public:
		DtlsSrtpPeer()
				: key(EVP_EC_gen("P-256"), EVP_PKEY_free), certificate(X509_new(), X509_free),
					context(SSL_CTX_new(DTLS_client_method()), SSL_CTX_free)
		{
			X509_set_version(this->certificate.get(), 2);
			ASN1_INTEGER_set(X509_get_serialNumber(this->certificate.get()), 1);
			X509_gmtime_adj(X509_getm_notBefore(this->certificate.get()), -3600);
			X509_gmtime_adj(X509_getm_notAfter(this->certificate.get()), 3600);
			X509_NAME_add_entry_by_txt(
				X509_get_subject_name(this->certificate.get()), "CN", MBSTRING_UTF8,
				reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
			X509_set_issuer_name(this->certificate.get(), X509_get_subject_name(this->certificate.get()));
			X509_set_pubkey(this->certificate.get(), this->key.get());
			X509_sign(this->certificate.get(), this->key.get(), EVP_sha256());

			SSL_CTX_use_certificate(this->context.get(), this->certificate.get());
			SSL_CTX_use_PrivateKey(this->context.get(), this->key.get());
			// The worker's certificate is self-signed too; its fingerprint is what the
			// signalling would check, not a chain.
			SSL_CTX_set_verify(
				this->context.get(), SSL_VERIFY_PEER, [](int /*ok*/, X509_STORE_CTX* /*store*/) { return 1; });
			SSL_CTX_set_tlsext_use_srtp(this->context.get(), "SRTP_AES128_CM_SHA1_80");
		}

		~DtlsSrtpPeer()
		{
			if (this->ssl)
			{
				SSL_free(this->ssl);
			}
		}

		DtlsSrtpPeer(const DtlsSrtpPeer&) = delete;
		DtlsSrtpPeer& operator=(const DtlsSrtpPeer&) = delete;

	public:
		// The SHA-256 fingerprint of the certificate, "AB:CD:...".
		std::string Fingerprint() const
		{
			unsigned char digest[EVP_MAX_MD_SIZE];
			unsigned int length { 0u };
			std::string text;
			char hex[4];

			X509_digest(this->certificate.get(), EVP_sha256(), digest, &length);

			for (unsigned int i { 0u }; i < length; ++i)
			{
				std::snprintf(hex, sizeof(hex), i == 0u ? "%02X" : ":%02X", digest[i]);
				text += hex;
			}

			return text;
		}

		// "webRtcTransport.connect" for this peer: its fingerprint, and the client
		// role for itself, so that the worker runs DTLS as server.
		WorkerDriver::RequestBodyBuilder ConnectRequest() const
		{
			return Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, Fingerprint());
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

		// The DTLS handshake as client over memory BIOs and the socket; on success
		// the outbound SRTP session is ready.
		bool ConnectDtls(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
		{
			const auto deadline = std::chrono::steady_clock::now() + timeout;

			this->ssl = SSL_new(this->context.get());
			this->incoming = BIO_new(BIO_s_mem());
			this->outgoing = BIO_new(BIO_s_mem());
			// An empty memory BIO means "nothing yet", not end of stream.
			BIO_set_mem_eof_return(this->incoming, -1);
			BIO_set_mem_eof_return(this->outgoing, -1);
			SSL_set_bio(this->ssl, this->incoming, this->outgoing);
			SSL_set_options(this->ssl, SSL_OP_NO_QUERY_MTU);
			DTLS_set_link_mtu(this->ssl, 1350);
			SSL_set_connect_state(this->ssl);

			while (std::chrono::steady_clock::now() < deadline)
			{
				const int ret = SSL_do_handshake(this->ssl);

				Flush();

				if (ret == 1)
				{
					return CreateSrtpSession();
				}

				if (SSL_get_error(this->ssl, ret) != SSL_ERROR_WANT_READ)
				{
					return false;
				}

				ReadDtls(std::chrono::milliseconds(50));
			}

			return false;
		}

		// Protects the packet and sends it to the transport.
		void SendRtp(const std::vector<uint8_t>& packet)
		{
			const uint8_t* data = packet.data();
			size_t length = packet.size();

			ASSERT_TRUE(this->srtp->EncryptRtp(&data, &length));

			this->socket.SendTo(this->remotePort, std::vector<uint8_t>(data, data + length));
		}

		uint16_t Port() const { return this->socket.Port(); }

	private:
		void Flush()
		{
			char* data { nullptr };
			const long pending = BIO_get_mem_data(this->outgoing, &data);

			if (pending <= 0)
			{
				return;
			}

			this->socket.SendTo(
				this->remotePort,
				std::vector<uint8_t>(
					reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + pending));
			(void)BIO_reset(this->outgoing);
		}

		// Feeds the next DTLS datagram to OpenSSL; on silence, lets it retransmit.
		void ReadDtls(std::chrono::milliseconds wait)
		{
			const auto datagram = this->socket.Receive(wait);

			// RFC 7983: DTLS records start with 20 to 63.
			if (datagram && !datagram->empty() && (*datagram)[0] >= 20u && (*datagram)[0] <= 63u)
			{
				BIO_write(this->incoming, datagram->data(), static_cast<int>(datagram->size()));

				return;
			}

			if (!datagram)
			{
				DTLSv1_handle_timeout(this->ssl);
				Flush();
			}
		}

		bool CreateSrtpSession()
		{
			constexpr char Label[] { "EXTRACTOR-dtls_srtp" };
			uint8_t material[2u * (SrtpKeyLength + SrtpSaltLength)];

			if (
				SSL_export_keying_material(
					this->ssl, material, sizeof(material), Label, sizeof(Label) - 1u, nullptr, 0u, 0) != 1)
			{
				return false;
			}

			// RFC 5764 section 4.2: client key | server key | client salt | server salt.
			std::vector<uint8_t> clientMaster(material, material + SrtpKeyLength);

			clientMaster.insert(
				clientMaster.end(), material + (2u * SrtpKeyLength),
				material + (2u * SrtpKeyLength) + SrtpSaltLength);

			this->srtp = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::OUTBOUND, RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80,
				clientMaster.data(), clientMaster.size());

			return true;
		}

	private:
		PlainTest::PlainPeer socket;
		uint16_t remotePort { 0u };
		std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
		std::unique_ptr<X509, decltype(&X509_free)> certificate;
		std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
		SSL* ssl { nullptr };
		// Owned by `ssl` once set.
		BIO* incoming { nullptr };
		BIO* outgoing { nullptr };
		std::unique_ptr<RTC::SrtpSession> srtp;
	};
} // namespace WebRtcTest
