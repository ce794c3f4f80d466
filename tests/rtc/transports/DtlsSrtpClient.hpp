#pragma once

// The DTLS client of a WebRTC peer (RFC 5764), written on OpenSSL alone so
// that it shares no code with the worker's DTLS transport: a fresh P-256
// certificate, only the SRTP_AES128_CM_SHA1_80 profile offered, records
// through memory BIOs so the test decides what goes on the wire. After the
// handshake it exports both SRTP master keys.
//
//   DtlsSrtpClient client;
//   // connect the worker's transport with client.Sha256Fingerprint()
//   ASSERT_TRUE(client.Handshake(send, receive));
//   RTC::SrtpSession session(RTC::SrtpSession::Type::OUTBOUND,
//     DtlsSrtpClient::Suite, client.ClientMasterKey().data(), DtlsSrtpClient::MasterLength);

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "rtc/transports/SrtpSession.hpp"

class DtlsSrtpClient
{
public:
	using Bytes = std::vector<uint8_t>;
	using Send = std::function<void(const Bytes&)>;
	// The next datagram of the peer's socket within the time, or nothing.
	using Receive = std::function<std::optional<Bytes>(std::chrono::milliseconds)>;

	static constexpr RTC::SrtpSession::CryptoSuite Suite {
		RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80
	};
	static constexpr size_t KeyLength { 16u };
	static constexpr size_t SaltLength { 14u };
	static constexpr size_t MasterLength { KeyLength + SaltLength };

public:
	DtlsSrtpClient()
	{
		this->key = EVP_EC_gen("P-256");
		this->certificate = X509_new();

		X509_NAME* name = X509_get_subject_name(this->certificate);

		X509_NAME_add_entry_by_txt(
			name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
		X509_set_issuer_name(this->certificate, name);
		X509_gmtime_adj(X509_getm_notBefore(this->certificate), -3600);
		X509_gmtime_adj(X509_getm_notAfter(this->certificate), 3600);
		X509_set_pubkey(this->certificate, this->key);
		X509_sign(this->certificate, this->key, EVP_sha256());

		this->ctx = SSL_CTX_new(DTLS_client_method());
		SSL_CTX_use_certificate(this->ctx, this->certificate);
		SSL_CTX_use_PrivateKey(this->ctx, this->key);
		// The worker's certificate is self-signed; its fingerprint is not checked here.
		SSL_CTX_set_verify(this->ctx, SSL_VERIFY_NONE, nullptr);
		SSL_CTX_set_tlsext_use_srtp(this->ctx, "SRTP_AES128_CM_SHA1_80");

		this->ssl = SSL_new(this->ctx);
		this->readBio = BIO_new(BIO_s_mem());
		this->writeBio = BIO_new(BIO_s_mem());
		SSL_set_bio(this->ssl, this->readBio, this->writeBio);
		SSL_set_options(this->ssl, SSL_OP_NO_QUERY_MTU);
		SSL_set_mtu(this->ssl, 1200);
		SSL_set_connect_state(this->ssl);
	}
	~DtlsSrtpClient()
	{
		SSL_free(this->ssl);
		SSL_CTX_free(this->ctx);
		X509_free(this->certificate);
		EVP_PKEY_free(this->key);
	}
	DtlsSrtpClient(const DtlsSrtpClient&) = delete;
	DtlsSrtpClient& operator=(const DtlsSrtpClient&) = delete;

public:
	// Upper-case hex pairs joined by ':', as the connect request carries it.
	std::string Sha256Fingerprint() const
	{
		unsigned char digest[EVP_MAX_MD_SIZE];
		unsigned int size { 0u };
		std::string text;

		X509_digest(this->certificate, EVP_sha256(), digest, &size);

		for (unsigned int i { 0u }; i < size; ++i)
		{
			char pair[4];

			std::snprintf(pair, sizeof(pair), i == 0u ? "%02X" : ":%02X", digest[i]);
			text += pair;
		}

		return text;
	}

	// Runs the handshake: each flight goes out through `send`, DTLS records
	// among the received datagrams go in. Other datagrams are skipped.
	bool Handshake(const Send& send, const Receive& receive)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

		while (std::chrono::steady_clock::now() < deadline)
		{
			const int ret = SSL_do_handshake(this->ssl);

			Flush(send);

			if (ret == 1)
			{
				return ExportKeys();
			}

			if (SSL_get_error(this->ssl, ret) != SSL_ERROR_WANT_READ)
			{
				return false;
			}

			const auto datagram = receive(std::chrono::milliseconds(1000));

			if (!datagram || datagram->empty() || (*datagram)[0] < 20u || (*datagram)[0] > 63u)
			{
				continue;
			}

			BIO_write(this->readBio, datagram->data(), static_cast<int>(datagram->size()));
		}

		return false;
	}

	// Key then salt of each side (RFC 5764 section 4.2).
	const Bytes& ClientMasterKey() const { return this->clientMasterKey; }
	const Bytes& ServerMasterKey() const { return this->serverMasterKey; }

private:
	void Flush(const Send& send)
	{
		while (BIO_ctrl_pending(this->writeBio) > 0u)
		{
			Bytes bytes(BIO_ctrl_pending(this->writeBio));
			const int n = BIO_read(this->writeBio, bytes.data(), static_cast<int>(bytes.size()));

			if (n <= 0)
			{
				return;
			}

			bytes.resize(static_cast<size_t>(n));
			send(bytes);
		}
	}

	bool ExportKeys()
	{
		const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(this->ssl);

		if (!profile || profile->id != SRTP_AES128_CM_SHA1_80)
		{
			return false;
		}

		static constexpr char Label[] { "EXTRACTOR-dtls_srtp" };
		uint8_t material[2u * MasterLength];

		if (
			SSL_export_keying_material(
				this->ssl, material, sizeof(material), Label, sizeof(Label) - 1u, nullptr, 0u, 0) != 1)
		{
			return false;
		}

		// client key | server key | client salt | server salt.
		const uint8_t* clientKey = material;
		const uint8_t* serverKey = material + KeyLength;
		const uint8_t* clientSalt = material + 2u * KeyLength;
		const uint8_t* serverSalt = clientSalt + SaltLength;

		this->clientMasterKey.assign(clientKey, clientKey + KeyLength);
		this->clientMasterKey.insert(this->clientMasterKey.end(), clientSalt, clientSalt + SaltLength);
		this->serverMasterKey.assign(serverKey, serverKey + KeyLength);
		this->serverMasterKey.insert(this->serverMasterKey.end(), serverSalt, serverSalt + SaltLength);

		return true;
	}

private:
	EVP_PKEY* key { nullptr };
	X509* certificate { nullptr };
	SSL_CTX* ctx { nullptr };
	SSL* ssl { nullptr };
	BIO* readBio { nullptr };  // owned through ssl
	BIO* writeBio { nullptr }; // owned through ssl
	Bytes clientMasterKey;
	Bytes serverMasterKey;
};
