// Runs the DTLS handshake of one peer connection over in-memory OpenSSL BIOs and turns its result
// into SRTP master keys. Per-thread class state (certificate, private key, SSL context, local
// fingerprints, read buffer) is built by ClassInit() and must exist before any instance is
// constructed. Incoming datagrams go through ProcessDtlsData() into the read BIO and SSL_read(),
// and every record OpenSSL writes is caught by the write-BIO callback and passed to the listener
// by SendDtlsData(). Once the handshake is done and the remote fingerprint is known,
// ProcessHandshake() checks the peer certificate, finds the negotiated SRTP profile and exports
// the keys. Reset() and Fail() return the instance to a state from which Run() can start again.
#define QV_CLASS "RTC::DtlsTransport"

#include "rtc/transports/DtlsTransport.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "worker/Logger.hpp"
#include "worker/Settings.hpp"
#include "worker/utils/CallbackGuard.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	namespace
	{
		// Curve name passed to EVP_EC_gen() when no certificate files are configured.
		constexpr const char* EcCurveName { "prime256v1" };
		// Ten years of 365 days before and after the creation of a generated
		// certificate, so that clock skew between peers never matters.
		constexpr long CertificateValiditySeconds { 315360000L };
		// Handed unchanged to SSL_CTX_set_cipher_list() in configureSslCtx().
		constexpr const char* CipherList {
			"DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK"
		};
		// Passed to SSL_CTX_set_verify_depth(); the verify callback accepts any chain anyway.
		constexpr int VerifyDepth { 4 };
		// RFC 5764 section 4.2.
		constexpr char SrtpKeyingLabel[] { "EXTRACTOR-dtls_srtp" };
		// The largest key plus salt that getSrtpKeyLengths() returns (32 + 12 for
		// AEAD_AES_256_GCM), so it sizes every master buffer in ExtractSrtpKeys().
		constexpr size_t MaxSrtpMasterLength { 44u };

		// The algorithms GenerateFingerprints() computes, in this order; localFingerprints follows
		// it.
		constexpr DtlsTransport::FingerprintAlgorithm FingerprintAlgorithms[] {
			DtlsTransport::FingerprintAlgorithm::SHA_1, DtlsTransport::FingerprintAlgorithm::SHA_224,
			DtlsTransport::FingerprintAlgorithm::SHA_256, DtlsTransport::FingerprintAlgorithm::SHA_384,
			DtlsTransport::FingerprintAlgorithm::SHA_512
		};

		// Master key and master salt lengths in bytes for one SRTP crypto suite.
		struct SrtpKeyLengths
		{
			size_t key;
			size_t salt;
		};

		// RFC 7714 section 12 (AEAD) and RFC 3711 section 8.2 (AES-CM).
		SrtpKeyLengths getSrtpKeyLengths(SrtpSession::CryptoSuite cryptoSuite)
		{
			// Each enumerator returns; only a value outside the enum reaches Abort().
			switch (cryptoSuite)
			{
				case SrtpSession::CryptoSuite::AEAD_AES_256_GCM:
					return { 32u, 12u };
				case SrtpSession::CryptoSuite::AEAD_AES_128_GCM:
					return { 16u, 12u };
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80:
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32:
					return { 16u, 14u };
			}

			Abort("unknown SRTP crypto suite");
		}

		// SHA_1 and any unlisted value both fall into the default branch and get SHA-1.
		const EVP_MD* getDigest(DtlsTransport::FingerprintAlgorithm algorithm)
		{
			switch (algorithm)
			{
				case DtlsTransport::FingerprintAlgorithm::SHA_224:
					return EVP_sha224();
				case DtlsTransport::FingerprintAlgorithm::SHA_256:
					return EVP_sha256();
				case DtlsTransport::FingerprintAlgorithm::SHA_384:
					return EVP_sha384();
				case DtlsTransport::FingerprintAlgorithm::SHA_512:
					return EVP_sha512();
				default:
					return EVP_sha1();
			}
		}

		// Upper-case hex byte pairs joined by ':' (RFC 8122 section 5).
		std::string formatFingerprint(const uint8_t* digest, unsigned int size)
		{
			// Each byte gives two characters: 0xAB, 0x01 becomes "AB:01".
			static constexpr char Hex[] { "0123456789ABCDEF" };
			std::string text;

			// Three characters per byte is one more than the result needs, since the first byte
			// has no leading ':'.
			text.reserve(size * 3u);

			for (unsigned int i { 0u }; i < size; ++i)
			{
				if (i > 0u)
				{
					text.push_back(':');
				}

				text.push_back(Hex[digest[i] >> 4]);
				text.push_back(Hex[digest[i] & 0x0F]);
			}

			return text;
		}

		// The digest text of the certificate, empty when OpenSSL failed.
		std::string digestCertificate(X509* certificate, DtlsTransport::FingerprintAlgorithm algorithm)
		{
			// EVP_MAX_MD_SIZE fits the longest digest; SHA-256 writes 32 bytes here and gives a
			// 95-character text.
			uint8_t digest[EVP_MAX_MD_SIZE];
			unsigned int size { 0u };

			// A zero size counts as a failure too, so callers can test the result with empty().
			if (X509_digest(certificate, getDigest(algorithm), digest, &size) == 0 || size == 0u)
			{
				return {};
			}

			return formatFingerprint(digest, size);
		}

		// Logs every queued OpenSSL error under `desc`, then empties the queue so
		// that no later SSL_get_error() sees a stale entry.
		void reportOpenSslError(const char* desc)
		{
			// With an empty queue there is nothing to detail, so only the description is logged.
			if (ERR_peek_error() == 0)
			{
				LogError("OpenSSL error [desc:'%s']", desc);

				return;
			}

			unsigned long error;

			// ERR_get_error() pops the oldest entry each time, so the loop ends when the queue is
			// empty.
			while ((error = ERR_get_error()) != 0)
			{
				char text[256];

				ERR_error_string_n(error, text, sizeof(text));
				LogError("OpenSSL error [desc:'%s', error:'%s']", desc, text);
			}

			ERR_clear_error();
		}

		// Refuses every pass phrase request: the worker reads unencrypted keys only
		// and must never prompt on a terminal.
		int noPassPhrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/)
		{
			return 0;
		}

		// Lets a unique_ptr own a FILE; unique_ptr never calls the deleter for null, so a failed
		// fopen() is not closed.
		struct FileCloser
		{
			void operator()(std::FILE* file) const { std::fclose(file); }
		};

		using File = std::unique_ptr<std::FILE, FileCloser>;

		// Fills `key` and `certificate` (the caller frees both, also on failure);
		// returns the description of the failed step, or null.
		const char* createCertificate(const std::string& name, EVP_PKEY** key, X509** certificate)
		{
			*key = EVP_EC_gen(EcCurveName);

			// Every early return leaves whatever was already allocated in `*key` and
			// `*certificate` for the caller to free.
			if (!*key)
			{
				return "EVP_EC_gen() failed";
			}

			*certificate = X509_new();

			if (!*certificate)
			{
				return "X509_new() failed";
			}

			// Value 2 is X.509 v3.
			X509_set_version(*certificate, 2);

			// A random seven-digit serial, converted to long for ASN1_INTEGER_set().
			const auto serial = Utils::Crypto::GetRandomInRange<uint32_t>(1000000u, 9999999u);

			if (ASN1_INTEGER_set(X509_get_serialNumber(*certificate), static_cast<long>(serial)) != 1)
			{
				return "ASN1_INTEGER_set() failed";
			}

			// Both bounds are offsets from the current time, giving a window of twice the constant
			// centred on now.
			if (
				!X509_gmtime_adj(X509_getm_notBefore(*certificate), -CertificateValiditySeconds) ||
				!X509_gmtime_adj(X509_getm_notAfter(*certificate), CertificateValiditySeconds))
			{
				return "X509_gmtime_adj() failed";
			}

			if (X509_set_pubkey(*certificate, *key) != 1)
			{
				return "X509_set_pubkey() failed";
			}

			X509_NAME* subject = X509_get_subject_name(*certificate);

			if (!subject)
			{
				return "X509_get_subject_name() failed";
			}

			// Length -1 makes OpenSSL measure the NUL-terminated text; the same name fills both O
			// and CN.
			const auto* text = reinterpret_cast<const unsigned char*>(name.c_str());

			if (
				X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, text, -1, -1, 0) != 1 ||
				X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, text, -1, -1, 0) != 1)
			{
				return "X509_NAME_add_entry_by_txt() failed";
			}

			// Self-signed.
			if (X509_set_issuer_name(*certificate, subject) != 1)
			{
				return "X509_set_issuer_name() failed";
			}

			// Signing with the certificate's own key and SHA-256 makes issuer and subject the same
			// entity.
			if (X509_sign(*certificate, *key, EVP_sha256()) == 0)
			{
				return "X509_sign() failed";
			}

			return nullptr;
		}

		// Together with SSL_VERIFY_PEER and SSL_VERIFY_FAIL_IF_NO_PEER_CERT, this still forces the
		// peer to present a certificate; only the chain check is skipped.
		int onSslCertificateVerify(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
		{
			// The peer is authenticated by the fingerprint announced through the
			// controlling process, not by a chain.
			return 1;
		}

		// Called by OpenSSL for state changes and alerts of any SSL built from the shared context.
		void onSslInfo(const SSL* ssl, int where, int ret)
		{
			// Index 0 is filled with the owning transport in the constructor; a null result means
			// the SSL has no owner.
			auto* transport = static_cast<DtlsTransport*>(SSL_get_ex_data(ssl, 0));

			if (transport)
			{
				Utils::CallbackGuard::Run(
					QV_CLASS "::onSslInfo", nullptr, [&] { transport->OnSslInfo(where, ret); });
			}
		}

		// Extended BIO callback set on each transport's write BIO; OpenSSL calls it before and
		// after every BIO operation.
		long onSslBioOut(
			BIO* bio, int operationType, const char* argp, size_t len, int /*argi*/, long /*argl*/,
			int ret, size_t* /*processed*/)
		{
			// The after-call invocation passes OpenSSL's own result through unchanged.
			if (operationType & BIO_CB_RETURN)
			{
				return ret;
			}

			// Only non-empty writes carry a DTLS record; reads, resets and the like are let
			// through untouched.
			if (operationType == BIO_CB_WRITE && argp && len > 0u)
			{
				// The callback argument was set to the owning transport in the constructor.
				auto* transport = reinterpret_cast<DtlsTransport*>(BIO_get_callback_arg(bio));

				Utils::CallbackGuard::Run(
					QV_CLASS "::onSslBioOut", nullptr,
					[&] { transport->SendDtlsData(reinterpret_cast<const uint8_t*>(argp), len); });
			}

			// A positive value lets the write go on into the memory BIO.
			return 1;
		}

		// Fills the context (the caller frees it, also on failure); returns the
		// description of the failed step, or null.
		const char* configureSslCtx(SSL_CTX* ctx, X509* certificate, EVP_PKEY* privateKey)
		{
			// The key must match the certificate just set, which the third check confirms.
			if (SSL_CTX_use_certificate(ctx, certificate) != 1)
			{
				return "SSL_CTX_use_certificate() failed";
			}

			if (SSL_CTX_use_PrivateKey(ctx, privateKey) != 1)
			{
				return "SSL_CTX_use_PrivateKey() failed";
			}

			if (SSL_CTX_check_private_key(ctx) != 1)
			{
				return "SSL_CTX_check_private_key() failed";
			}

			// No tickets and no session cache make every handshake a full one; no MTU query
			// because the constructor sets the MTU by hand.
			SSL_CTX_set_options(
				ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU);
			SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
			SSL_CTX_set_verify_depth(ctx, VerifyDepth);
			SSL_CTX_set_verify(
				ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, onSslCertificateVerify);
			SSL_CTX_set_info_callback(ctx, onSslInfo);

			// Runs after the verify and info callbacks are set; a failure here returns with those
			// settings already applied.
			if (SSL_CTX_set_cipher_list(ctx, CipherList) != 1)
			{
				return "SSL_CTX_set_cipher_list() failed";
			}

			// Joins the table's names with ':' in table order, e.g.
			// "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:…".
			std::string profiles;

			for (const auto& entry : DtlsTransport::SrtpCryptoSuites)
			{
				profiles.append(profiles.empty() ? "" : ":").append(entry.name);
			}

			LogDebugTag2(dtls, srtp, "setting SRTP crypto suites for DTLS: %s", profiles.c_str());

			// Unlike most of OpenSSL, 0 means success here.
			if (SSL_CTX_set_tlsext_use_srtp(ctx, profiles.c_str()) != 0)
			{
				LogError("SSL_CTX_set_tlsext_use_srtp() failed when entering '%s'", profiles.c_str());

				return "SSL_CTX_set_tlsext_use_srtp() failed";
			}

			return nullptr;
		}
	} // namespace

	/* Class variables. */

	thread_local X509* DtlsTransport::certificate { nullptr };
	// Like certificate above, these are thread_local: each worker thread owns its own key,
	// context, fingerprints and read buffer.
	thread_local EVP_PKEY* DtlsTransport::privateKey { nullptr };
	thread_local SSL_CTX* DtlsTransport::sslCtx { nullptr };
	thread_local std::vector<DtlsTransport::Fingerprint> DtlsTransport::localFingerprints;
	// Shared by all transports on the thread; the listener receives a pointer into it, so its
	// content changes at the next SSL_read() on that thread.
	thread_local uint8_t DtlsTransport::sslReadBuffer[SslReadBufferSize];
	// ExtractSrtpKeys() calls the exporter through this pointer, which starts as OpenSSL's
	// SSL_export_keying_material(); unlike the members above it is shared by all threads.
	int (*DtlsTransport::exportKeyingMaterial)(
		SSL*, unsigned char*, size_t, const char*, size_t, const unsigned char*, size_t,
		int) { SSL_export_keying_material };

	// Lower-case names as written in SDP fingerprint attributes, mapped both ways by this table
	// and the next.
	const absl::flat_hash_map<std::string, DtlsTransport::FingerprintAlgorithm>
		DtlsTransport::String2FingerprintAlgorithm = {
			{ "sha-1", FingerprintAlgorithm::SHA_1 },     { "sha-224", FingerprintAlgorithm::SHA_224 },
			{ "sha-256", FingerprintAlgorithm::SHA_256 }, { "sha-384", FingerprintAlgorithm::SHA_384 },
			{ "sha-512", FingerprintAlgorithm::SHA_512 },
		};

	const absl::flat_hash_map<DtlsTransport::FingerprintAlgorithm, std::string>
		DtlsTransport::FingerprintAlgorithm2String = {
			{ FingerprintAlgorithm::SHA_1, "sha-1" },     { FingerprintAlgorithm::SHA_224, "sha-224" },
			{ FingerprintAlgorithm::SHA_256, "sha-256" }, { FingerprintAlgorithm::SHA_384, "sha-384" },
			{ FingerprintAlgorithm::SHA_512, "sha-512" },
		};

	// Parses role text; "auto" is accepted here, but Run() asserts a concrete client or server
	// role.
	const absl::flat_hash_map<std::string, DtlsTransport::Role> DtlsTransport::String2Role = {
		{ "auto", Role::AUTO },
		{ "client", Role::CLIENT },
		{ "server", Role::SERVER },
	};

	// The order of this table is the order of the SRTP profile list given to OpenSSL and the order
	// in which a selected profile is searched for.
	const std::vector<DtlsTransport::SrtpCryptoSuiteMapEntry> DtlsTransport::SrtpCryptoSuites = {
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM, "SRTP_AEAD_AES_256_GCM" },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM, "SRTP_AEAD_AES_128_GCM" },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80, "SRTP_AES128_CM_SHA1_80" },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32, "SRTP_AES128_CM_SHA1_32" },
	};

	/* Class methods. */

	void DtlsTransport::ClassInit()
	{
		try
		{
			// Both paths must be set for the files to be used; one alone falls back to a generated
			// certificate.
			if (
				!Settings::configuration.dtlsCertificateFile.empty() &&
				!Settings::configuration.dtlsPrivateKeyFile.empty())
			{
				DtlsTransport::ReadCertificateAndPrivateKeyFromFiles();
			}
			else
			{
				DtlsTransport::GenerateCertificateAndPrivateKey();
			}

			// The context needs the certificate and key in place, and the fingerprints digest that
			// certificate, so these steps follow the loading step.
			DtlsTransport::CreateSslCtx();
			DtlsTransport::GenerateFingerprints();
		}
		catch (const QuorvelError&)
		{
			// A worker thread that fails to start leaves nothing of its own behind.
			DtlsTransport::ClassDestroy();

			throw;
		}
	}

	// OpenSSL's free functions accept null, so this also tidies up after a ClassInit() that
	// stopped half way; nulling the pointers lets ClassInit() run again.
	void DtlsTransport::ClassDestroy()
	{
		EVP_PKEY_free(DtlsTransport::privateKey);
		X509_free(DtlsTransport::certificate);
		SSL_CTX_free(DtlsTransport::sslCtx);

		DtlsTransport::privateKey = nullptr;
		DtlsTransport::certificate = nullptr;
		DtlsTransport::sslCtx = nullptr;
		DtlsTransport::localFingerprints.clear();
	}

	// UNSPECIFIED and any unknown FBS value become AUTO.
	DtlsTransport::Role DtlsTransport::RoleFromFbs(FBS::WebRtcTransport::DtlsRole role)
	{
		switch (role)
		{
			case FBS::WebRtcTransport::DtlsRole::CLIENT:
				return Role::CLIENT;
			case FBS::WebRtcTransport::DtlsRole::SERVER:
				return Role::SERVER;
			default:
				return Role::AUTO;
		}
	}

	FBS::WebRtcTransport::DtlsRole DtlsTransport::RoleToFbs(Role role)
	{
		switch (role)
		{
			case Role::CLIENT:
				return FBS::WebRtcTransport::DtlsRole::CLIENT;
			case Role::SERVER:
				return FBS::WebRtcTransport::DtlsRole::SERVER;
			default:
				return FBS::WebRtcTransport::DtlsRole::AUTO;
		}
	}

	DtlsTransport::FingerprintAlgorithm
	DtlsTransport::AlgorithmFromFbs(FBS::WebRtcTransport::FingerprintAlgorithm algorithm)
	{
		// An FBS value n maps to internal value n + 1, so FBS 0 becomes internal 1; anything past
		// FBS SHA_512 becomes SHA_1.
		const auto value = static_cast<uint8_t>(algorithm);

		if (value > static_cast<uint8_t>(FBS::WebRtcTransport::FingerprintAlgorithm::SHA_512))
		{
			return FingerprintAlgorithm::SHA_1;
		}

		return static_cast<FingerprintAlgorithm>(value + 1u);
	}

	FBS::WebRtcTransport::FingerprintAlgorithm
	DtlsTransport::AlgorithmToFbs(FingerprintAlgorithm algorithm)
	{
		// The reverse shift: internal n becomes FBS n - 1; internal 0 or anything past SHA_512
		// becomes FBS SHA_1.
		const auto value = static_cast<uint8_t>(algorithm);

		if (value < 1u || value > static_cast<uint8_t>(FingerprintAlgorithm::SHA_512))
		{
			return FBS::WebRtcTransport::FingerprintAlgorithm::SHA_1;
		}

		return static_cast<FBS::WebRtcTransport::FingerprintAlgorithm>(value - 1u);
	}

	FBS::WebRtcTransport::DtlsState DtlsTransport::StateToFbs(DtlsState state)
	{
		// Same one-step shift as AlgorithmToFbs(); internal 0 or anything past CLOSED becomes FBS
		// NEW.
		const auto value = static_cast<uint8_t>(state);

		if (value < 1u || value > static_cast<uint8_t>(DtlsState::CLOSED))
		{
			return FBS::WebRtcTransport::DtlsState::NEW;
		}

		return static_cast<FBS::WebRtcTransport::DtlsState>(value - 1u);
	}

	const char* DtlsTransport::StateToString(DtlsState state)
	{
		switch (state)
		{
			case DtlsState::NEW:
				return "new";
			case DtlsState::CONNECTING:
				return "connecting";
			case DtlsState::CONNECTED:
				return "connected";
			case DtlsState::FAILED:
				return "failed";
			case DtlsState::CLOSED:
				return "closed";
		}

		return "unknown";
	}

	// Retransmission backoff for OpenSSL: zero starts at the initial timeout, then each call
	// doubles the previous value while it is below the maximum.
	unsigned int DtlsTransport::OnSslDtlsTimer(SSL* /*ssl*/, unsigned int previousUs)
	{
		if (previousUs == 0u)
		{
			return InitialRetransmissionTimeoutUs;
		}

		// Doubling a value just under the maximum can return up to nearly twice the maximum once;
		// the next call then returns the maximum.
		if (previousUs < MaxRetransmissionTimeoutUs)
		{
			return 2u * previousUs;
		}

		return MaxRetransmissionTimeoutUs;
	}

	void DtlsTransport::GenerateCertificateAndPrivateKey()
	{
		// A fixed prefix plus a random six-digit number becomes the certificate's O and CN.
		const std::string name =
			"quorvel" + std::to_string(Utils::Crypto::GetRandomInRange<uint32_t>(100000u, 999999u));
		EVP_PKEY* key { nullptr };
		X509* cert { nullptr };

		// On failure the partial key and certificate are freed here, since nothing has been stored
		// in the class variables yet.
		if (const char* failure = createCertificate(name, &key, &cert))
		{
			reportOpenSslError(failure);
			EVP_PKEY_free(key);
			X509_free(cert);

			ThrowError("DTLS certificate and private key generation failed");
		}

		DtlsTransport::privateKey = key;
		DtlsTransport::certificate = cert;
	}

	void DtlsTransport::ReadCertificateAndPrivateKeyFromFiles()
	{
		// A step that throws after the certificate was read leaves it set in the class variable,
		// where ClassDestroy() frees it.
		const File certificateFile(
			std::fopen(Settings::configuration.dtlsCertificateFile.c_str(), "r"));

		if (!certificateFile)
		{
			LogError("error reading DTLS certificate file: %s", std::strerror(errno));

			ThrowError("error reading DTLS certificate and private key PEM files");
		}

		// The pass phrase callback refuses any prompt, so an encrypted PEM fails here.
		DtlsTransport::certificate =
			PEM_read_X509(certificateFile.get(), nullptr, noPassPhrase, nullptr);

		if (!DtlsTransport::certificate)
		{
			reportOpenSslError("PEM_read_X509() failed");

			ThrowError("error reading DTLS certificate and private key PEM files");
		}

		const File privateKeyFile(std::fopen(Settings::configuration.dtlsPrivateKeyFile.c_str(), "r"));

		if (!privateKeyFile)
		{
			LogError("error reading DTLS private key file: %s", std::strerror(errno));

			ThrowError("error reading DTLS certificate and private key PEM files");
		}

		DtlsTransport::privateKey =
			PEM_read_PrivateKey(privateKeyFile.get(), nullptr, noPassPhrase, nullptr);

		if (!DtlsTransport::privateKey)
		{
			reportOpenSslError("PEM_read_PrivateKey() failed");

			ThrowError("error reading DTLS certificate and private key PEM files");
		}
	}

	void DtlsTransport::CreateSslCtx()
	{
		// DTLS_method(): whichever DTLS version the peer supports.
		SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
		// A null context is turned into its own failure description so one path handles both
		// errors.
		const char* failure =
			ctx ? configureSslCtx(ctx, DtlsTransport::certificate, DtlsTransport::privateKey)
					: "SSL_CTX_new() failed";

		if (failure)
		{
			reportOpenSslError(failure);
			SSL_CTX_free(ctx);

			ThrowError("SSL context creation failed");
		}

		DtlsTransport::sslCtx = ctx;
	}

	void DtlsTransport::GenerateFingerprints()
	{
		// Clearing first keeps a repeated call from appending a second set.
		DtlsTransport::localFingerprints.clear();

		for (const auto algorithm : FingerprintAlgorithms)
		{
			std::string value = digestCertificate(DtlsTransport::certificate, algorithm);

			if (value.empty())
			{
				LogError("X509_digest() failed");

				ThrowError("Fingerprints generation failed");
			}

			LogDebugTag(
				dtls, "%-7s fingerprint: %s",
				DtlsTransport::FingerprintAlgorithm2String.at(algorithm).c_str(), value.c_str());

			DtlsTransport::localFingerprints.push_back({ algorithm, std::move(value) });
		}
	}

	/* Instance methods. */

	DtlsTransport::DtlsTransport(Listener* owner) : listener(owner)
	{
		// Needs the context from ClassInit(); each instance gets its own SSL from it.
		this->ssl = SSL_new(DtlsTransport::sslCtx);

		if (!this->ssl)
		{
			reportOpenSslError("SSL_new() failed");

			ThrowError("DtlsTransport instance creation failed");
		}

		// The info callback finds this transport here.
		SSL_set_ex_data(this->ssl, 0, this);

		this->readBio = BIO_new(BIO_s_mem());
		this->writeBio = BIO_new(BIO_s_mem());

		// SSL_set_bio() has not run yet, so the BIOs are still separate objects and are freed one
		// by one; BIO_free() accepts null.
		if (!this->readBio || !this->writeBio)
		{
			reportOpenSslError("BIO_new() failed");
			BIO_free(this->readBio);
			BIO_free(this->writeBio);
			SSL_free(this->ssl);

			ThrowError("DtlsTransport instance creation failed");
		}

		// Memory BIOs have no path MTU to ask for: without an explicit one the
		// handshake cannot fragment its flights.
		SSL_set_mtu(this->ssl, DtlsMtu);
		// Sets the same MTU for the link as for the DTLS layer, so OpenSSL sizes its handshake
		// fragments from it.
		DTLS_set_link_mtu(this->ssl, DtlsMtu);

		// Every record OpenSSL writes passes through onSslBioOut() and reaches SendDtlsData() for
		// this instance.
		BIO_set_callback_ex(this->writeBio, onSslBioOut);
		BIO_set_callback_arg(this->writeBio, reinterpret_cast<char*>(this));
		// From here the SSL owns both BIOs, and SSL_free() frees them along with it.
		SSL_set_bio(this->ssl, this->readBio, this->writeBio);

		// Replaces OpenSSL's default retransmission timing with OnSslDtlsTimer().
		DTLS_set_timer_cb(this->ssl, DtlsTransport::OnSslDtlsTimer);

		try
		{
			this->timer = new TimerHandle(this);
		}
		catch (const QuorvelError&)
		{
			// The BIOs go with the SSL, as SSL_set_bio() gave it ownership.
			SSL_free(this->ssl);

			ThrowError("DtlsTransport instance creation failed");
		}
	}

	DtlsTransport::~DtlsTransport()
	{
		// A shutdown is only sent while a handshake or session exists; its errors are cleared so
		// they do not stay in the thread's queue.
		if (this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED)
		{
			// Sends the close-notify alert through the listener.
			SSL_shutdown(this->ssl);
			ERR_clear_error();
		}

		SSL_free(this->ssl);

		delete this->timer;
	}

	void DtlsTransport::Dump(int indentation) const
	{
		// "none" is reported while no role has been set, i.e. before Run() or after Reset().
		const char* role { "none" };

		if (this->localRole.has_value())
		{
			switch (*this->localRole)
			{
				case Role::AUTO:
					role = "auto";
					break;
				case Role::CLIENT:
					role = "client";
					break;
				case Role::SERVER:
					role = "server";
					break;
			}
		}

		LogDump(indentation, "<DtlsTransport>");
		LogDump(indentation, "  state: %s", DtlsTransport::StateToString(this->state));
		LogDump(indentation, "  role: %s", role);
		LogDump(indentation, "  handshake done: %s", this->handshakeDone ? "yes" : "no");
		LogDump(indentation, "</DtlsTransport>");
	}

	void DtlsTransport::Run(Role role)
	{
		// Running again with the same role is a no-op that keeps the current handshake.
		if (this->localRole == role)
		{
			LogError("same local DTLS role provided, doing nothing");

			return;
		}

		// A different role restarts: the old session is shut down and the SSL cleared before the
		// new side is chosen.
		if (this->localRole.has_value())
		{
			LogDebugTag(dtls, "resetting DTLS due to local role change");

			this->Reset();
		}

		this->localRole = role;

		// Only a concrete role picks a side of the handshake.
		Assert(
			localRole == Role::CLIENT || localRole == Role::SERVER,
			"local DTLS role must be 'client' or 'server'");

		// State is set before the listener hears of it, so it sees CONNECTING.
		this->state = DtlsState::CONNECTING;
		this->listener->OnDtlsTransportConnecting(this);

		if (role == Role::SERVER)
		{
			LogDebugTag(dtls, "running [role:server]");

			// Nothing leaves yet: the client speaks first.
			SSL_set_accept_state(this->ssl);
			// With no input yet this only leaves the SSL waiting for the ClientHello; no timer is
			// started on this side.
			SSL_do_handshake(this->ssl);

			return;
		}

		LogDebugTag(dtls, "running [role:client]");

		// The ClientHello leaves through the write callback.
		SSL_set_connect_state(this->ssl);
		SSL_do_handshake(this->ssl);
		// Arms the retransmission timer so the ClientHello is sent again if no reply arrives.
		this->SetTimeout();
	}

	void DtlsTransport::SetRemoteFingerprint(const Fingerprint& fingerprint)
	{
		// Either order works: if the handshake finishes later, CheckStatus() runs the checks once
		// it sees the handshake done.
		this->remoteFingerprint = fingerprint;

		// The handshake may have completed before the controlling process told
		// the peer's fingerprint.
		if (this->handshakeDone && this->state != DtlsState::CONNECTED)
		{
			LogDebugTag(dtls, "handshake already done, processing it right now");

			this->ProcessHandshake();
		}
	}

	void DtlsTransport::ProcessDtlsData(const uint8_t* data, size_t len)
	{
		// Data arriving before Run() or after a reset or failure is dropped.
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			LogError("cannot process data while not running");

			return;
		}

		// A short or failed write is only logged; SSL_read() still runs on whatever was buffered.
		const int written = BIO_write(this->readBio, data, static_cast<int>(len));

		if (written < 0 || static_cast<size_t>(written) != len)
		{
			LogWarnTag(
				dtls, "OpenSSL BIO_write() wrote less (%zu bytes) than given data (%zu bytes)",
				static_cast<size_t>(written < 0 ? 0 : written), len);
		}

		// Also drives the handshake.
		const int read =
			SSL_read(this->ssl, DtlsTransport::sslReadBuffer, static_cast<int>(SslReadBufferSize));

		// CheckStatus() may have reset, failed or closed the transport; nothing more is done then.
		if (!this->CheckStatus(read))
		{
			return;
		}

		// The retransmission timer is rearmed after each read; a read of zero or less carries no
		// application data.
		if (!this->SetTimeout() || read <= 0)
		{
			return;
		}

		if (!this->handshakeDone)
		{
			LogWarnTag(dtls, "ignoring application data received while DTLS handshake not done");

			return;
		}

		// The pointer refers to the thread's shared read buffer and is valid only for the duration
		// of the callback.
		this->listener->OnDtlsTransportApplicationDataReceived(
			this, DtlsTransport::sslReadBuffer, static_cast<size_t>(read));
	}

	// Encrypts one message as a DTLS record; returns true only when SSL_write() took all of it.
	bool DtlsTransport::SendApplicationData(const uint8_t* data, size_t len)
	{
		if (this->state != DtlsState::CONNECTED)
		{
			LogWarnTag(dtls, "cannot send application data while DTLS is not fully connected");

			return false;
		}

		if (len == 0u)
		{
			LogWarnTag(dtls, "ignoring 0 length data");

			return false;
		}

		// The record leaves through onSslBioOut() and SendDtlsData() before SSL_write() returns.
		const int written = SSL_write(this->ssl, data, static_cast<int>(len));

		if (written < 0)
		{
			reportOpenSslError("SSL_write() failed");
			// Whatever the status says, the data did not leave.
			this->CheckStatus(written);

			return false;
		}

		if (static_cast<size_t>(written) != len)
		{
			LogWarnTag(
				dtls, "OpenSSL SSL_write() wrote less (%d bytes) than given data (%zu bytes)", written,
				len);

			return false;
		}

		return true;
	}

	// Called from inside OpenSSL's BIO write, once per outgoing record.
	void DtlsTransport::SendDtlsData(const uint8_t* data, size_t len)
	{
		this->listener->OnDtlsTransportSendData(this, data, len);

		// The record is written after this callback: dropping what the BIO holds
		// keeps it at one record at most.
		const int ret = BIO_reset(this->writeBio);

		if (ret != 1)
		{
			LogError("BIO_reset() failed [ret:%d]", ret);
		}
	}

	void DtlsTransport::OnSslInfo(int where, int ret)
	{
		// Leaves only the connect or accept bits, telling which side this SSL plays.
		const int w = where & ~SSL_ST_MASK;
		const char* role { "undefined" };

		if (w & SSL_ST_CONNECT)
		{
			role = "client";
		}
		else if (w & SSL_ST_ACCEPT)
		{
			role = "server";
		}

		if (where & SSL_CB_LOOP)
		{
			LogDebugTag(dtls, "[role:%s, action:'%s']", role, SSL_state_string_long(this->ssl));
		}
		else if (where & SSL_CB_ALERT)
		{
			const char* alertType { "undefined" };

			// OpenSSL's short alert type text starts with 'W' or 'F'; anything else is logged as
			// undefined.
			switch (*SSL_alert_type_string(ret))
			{
				case 'W':
					alertType = "warning";
					break;
				case 'F':
					alertType = "fatal";
					break;
				default:
					break;
			}

			if (where & SSL_CB_READ)
			{
				LogWarnTag(dtls, "received DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
			}
			else if (where & SSL_CB_WRITE)
			{
				LogDebugTag(dtls, "sending DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
			}
			else
			{
				LogDebugTag(dtls, "DTLS %s alert: %s", alertType, SSL_alert_desc_string_long(ret));
			}
		}
		else if (where & SSL_CB_EXIT)
		{
			if (ret == 0)
			{
				LogDebugTag(dtls, "[role:%s, failed:'%s']", role, SSL_state_string_long(this->ssl));
			}
			else if (ret < 0)
			{
				LogDebugTag(dtls, "role: %s, waiting:'%s']", role, SSL_state_string_long(this->ssl));
			}
		}
		else if (where & SSL_CB_HANDSHAKE_START)
		{
			LogDebugTag(dtls, "DTLS handshake start");
		}
		else if (where & SSL_CB_HANDSHAKE_DONE)
		{
			LogDebugTag(dtls, "DTLS handshake done");

			// The fingerprint and key steps run later in CheckStatus(), after the OpenSSL call
			// that fired this callback has returned.
			this->handshakeJustDone = true;
		}
	}

	// Reads OpenSSL's result for the last call, promotes a just-finished handshake, and returns
	// false once the transport was failed or closed.
	bool DtlsTransport::CheckStatus(int returnCode)
	{
		// Taken before the promotion below, so only the first completion triggers
		// ProcessHandshake().
		const bool wasHandshakeDone = this->handshakeDone;
		const int err = SSL_get_error(this->ssl, returnCode);

		switch (err)
		{
			// ZERO_RETURN is not logged here; the peer's close-notify is caught by the shutdown
			// check below.
			case SSL_ERROR_NONE:
			case SSL_ERROR_WANT_READ:
			case SSL_ERROR_ZERO_RETURN:
				break;
			case SSL_ERROR_SSL:
				reportOpenSslError("SSL status: SSL_ERROR_SSL");
				break;
			case SSL_ERROR_SYSCALL:
				reportOpenSslError("SSL status: SSL_ERROR_SYSCALL");
				break;
			case SSL_ERROR_WANT_WRITE:
				LogWarnTag(dtls, "SSL status: SSL_ERROR_WANT_WRITE");
				break;
			case SSL_ERROR_WANT_X509_LOOKUP:
				LogDebugTag(dtls, "SSL status: SSL_ERROR_WANT_X509_LOOKUP");
				break;
			case SSL_ERROR_WANT_CONNECT:
				LogWarnTag(dtls, "SSL status: SSL_ERROR_WANT_CONNECT");
				break;
			case SSL_ERROR_WANT_ACCEPT:
				LogWarnTag(dtls, "SSL status: SSL_ERROR_WANT_ACCEPT");
				break;
			default:
				LogWarnTag(dtls, "SSL status: unknown error");
		}

		// A completed handshake is handled first: the retransmission timer stops and the error
		// checks below are skipped for this call.
		if (this->handshakeJustDone)
		{
			this->handshakeJustDone = false;
			this->handshakeDone = true;
			this->timer->Stop();

			// Without the peer's fingerprint the checks wait for
			// SetRemoteFingerprint().
			if (!wasHandshakeDone && this->remoteFingerprint.has_value())
			{
				return this->ProcessHandshake();
			}

			return true;
		}

		// A fatal OpenSSL error, a system error or a received close-notify all end the session.
		if (
			err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL ||
			(SSL_get_shutdown(this->ssl) & SSL_RECEIVED_SHUTDOWN))
		{
			// An established session is closed and reported as closed; a failure during the
			// handshake is reported as failed.
			if (this->state == DtlsState::CONNECTED)
			{
				LogDebugTag(dtls, "disconnected");

				this->Reset();
				this->state = DtlsState::CLOSED;
				this->listener->OnDtlsTransportClosed(this);
			}
			else
			{
				LogWarnTag(dtls, "connection failed");

				this->Fail();
			}

			return false;
		}

		return true;
	}

	// Rearms the timer from OpenSSL's next retransmission deadline; returns false if that deadline
	// is too far and the transport was failed.
	bool DtlsTransport::SetTimeout()
	{
		Assert(this->ssl, "this->ssl is not set");
		Assert(
			this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED,
			"invalid DTLS state");

		timeval dtlsTimeout { 0, 0 };

		// Leaves it zero when no retransmission is pending.
		DTLSv1_get_timeout(this->ssl, &dtlsTimeout);

		// Seconds and microseconds become milliseconds: tv_sec 1 and tv_usec 500000 give 1500 ms.
		const uint64_t timeoutMs = static_cast<uint64_t>(dtlsTimeout.tv_sec) * 1000u +
															 static_cast<uint64_t>(dtlsTimeout.tv_usec) / 1000u;

		// No pending retransmission: OnTimer() runs at once, which returns straight away once the
		// handshake is done.
		if (timeoutMs == 0u)
		{
			this->OnTimer(this->timer);

			return true;
		}

		// A deadline at or above MaxTimeoutMs fails the transport instead of waiting.
		if (timeoutMs < MaxTimeoutMs)
		{
			this->timer->Start(timeoutMs, 0u);

			return true;
		}

		LogWarnTag(
			dtls, "DTLS timeout too high (%llums), resetting DLTS",
			static_cast<unsigned long long>(timeoutMs));

		this->Fail();

		return false;
	}

	// Runs once the handshake is done and the remote fingerprint is set; any failed check fails
	// the transport.
	bool DtlsTransport::ProcessHandshake()
	{
		Assert(this->handshakeDone, "handshake not done yet");

		if (this->CheckRemoteFingerprint())
		{
			// Only a peer whose certificate matches the announced fingerprint gets as far as key
			// export.
			const auto srtpCryptoSuite = this->GetNegotiatedSrtpCryptoSuite();

			if (srtpCryptoSuite.has_value())
			{
				this->ExtractSrtpKeys(*srtpCryptoSuite);

				return true;
			}

			LogWarnTag2(dtls, srtp, "SRTP crypto suite not negotiated");
		}

		this->Fail();

		return false;
	}

	bool DtlsTransport::CheckRemoteFingerprint()
	{
		Assert(this->remoteFingerprint.has_value(), "remote fingerprint not set");

		// SSL_get1_peer_certificate() adds a reference that the unique_ptr releases.
		const std::unique_ptr<X509, decltype(&X509_free)> peerCertificate(
			SSL_get1_peer_certificate(this->ssl), X509_free);

		if (!peerCertificate)
		{
			LogWarnTag(dtls, "no certificate was provided by the peer");

			return false;
		}

		// Uses the algorithm the peer announced, so only that one digest is computed.
		const std::string computed =
			digestCertificate(peerCertificate.get(), this->remoteFingerprint->algorithm);

		if (computed.empty())
		{
			LogError("X509_digest() failed");

			return false;
		}

		// Case-sensitive: the announced value must be in the canonical upper case.
		if (computed != this->remoteFingerprint->value)
		{
			LogWarnTag(
				dtls, "fingerprint in the remote certificate (%s) does not match the announced one (%s)",
				computed.c_str(), this->remoteFingerprint->value.c_str());

			return false;
		}

		LogDebugTag(dtls, "valid remote fingerprint");

		// The peer certificate is also kept as PEM text, to be given to the listener with the
		// keys.
		const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);

		if (!bio || PEM_write_bio_X509(bio.get(), peerCertificate.get()) != 1)
		{
			LogError("PEM_write_bio_X509() failed");

			return false;
		}

		BUF_MEM* mem { nullptr };

		BIO_get_mem_ptr(bio.get(), &mem);

		if (!mem || !mem->data || mem->length == 0u)
		{
			LogError("BIO_get_mem_ptr() failed");

			return false;
		}

		// Copies out of the memory BIO, which the unique_ptr frees at scope exit.
		this->remoteCert.assign(mem->data, mem->length);

		return true;
	}

	std::optional<RTC::SrtpSession::CryptoSuite> DtlsTransport::GetNegotiatedSrtpCryptoSuite()
	{
		// Null when the peer offered none of the configured profiles.
		const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(this->ssl);

		if (!profile)
		{
			return std::nullopt;
		}

		std::optional<RTC::SrtpSession::CryptoSuite> negotiatedSrtpCryptoSuite;

		for (const auto& entry : DtlsTransport::SrtpCryptoSuites)
		{
			if (std::strcmp(profile->name, entry.name) == 0)
			{
				LogDebugTag2(dtls, srtp, "chosen SRTP crypto suite: %s", entry.name);

				negotiatedSrtpCryptoSuite = entry.cryptoSuite;

				break;
			}
		}

		// OpenSSL only selects among the profiles built from SrtpCryptoSuites, so a name missing
		// from the table is treated as impossible.
		Assert(
			negotiatedSrtpCryptoSuite.has_value(), "chosen SRTP crypto suite is not an available one");

		return negotiatedSrtpCryptoSuite;
	}

	void DtlsTransport::ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite)
	{
		// For AES_CM_128_HMAC_SHA1_80: key 16, salt 14, masterLen 30, and 60 bytes are exported.
		const auto [keyLen, saltLen] = getSrtpKeyLengths(srtpCryptoSuite);
		const size_t masterLen = keyLen + saltLen;
		// Sized for the largest suite: 2 × 44 bytes of material, 44 bytes per master.
		uint8_t material[2u * MaxSrtpMasterLength];
		uint8_t clientMaster[MaxSrtpMasterLength];
		uint8_t serverMaster[MaxSrtpMasterLength];

		const int ret = DtlsTransport::exportKeyingMaterial(
			this->ssl, material, 2u * masterLen, SrtpKeyingLabel, std::strlen(SrtpKeyingLabel), nullptr,
			0u, 0);

		// 0 and -1 are failures, and leave the material unset.
		Assert(ret == 1, "SSL_export_keying_material() failed");
		Assert(this->localRole.has_value(), "no DTLS role set");

		// RFC 5764 section 4.2: client key | server key | client salt | server salt.
		const uint8_t* clientKey = material;
		// With the 60-byte example: client key at 0–15, server key at 16–31, client salt at 32–45,
		// server salt at 46–59.
		const uint8_t* serverKey = clientKey + keyLen;
		const uint8_t* clientSalt = serverKey + keyLen;
		const uint8_t* serverSalt = clientSalt + saltLen;

		// Each master is its key followed by its salt, 30 bytes in the example.
		std::memcpy(clientMaster, clientKey, keyLen);
		std::memcpy(clientMaster + keyLen, clientSalt, saltLen);
		std::memcpy(serverMaster, serverKey, keyLen);
		std::memcpy(serverMaster + keyLen, serverSalt, saltLen);

		uint8_t* localMaster { nullptr };
		uint8_t* remoteMaster { nullptr };

		// The local side encrypts with its own master and decrypts with the peer's, so the role
		// decides which is which.
		switch (*this->localRole)
		{
			case Role::CLIENT:
				localMaster = clientMaster;
				remoteMaster = serverMaster;
				break;
			case Role::SERVER:
				localMaster = serverMaster;
				remoteMaster = clientMaster;
				break;
			default:
				Abort("no DTLS role set");
		}

		// State is CONNECTED before the listener runs, so calls it makes, such as
		// SendApplicationData(), already work.
		this->state = DtlsState::CONNECTED;
		this->listener->OnDtlsTransportConnected(
			this, srtpCryptoSuite, localMaster, masterLen, remoteMaster, masterLen, this->remoteCert);

		// Keys do not outlive the call on the stack.
		OPENSSL_cleanse(material, sizeof(material));
		OPENSSL_cleanse(clientMaster, sizeof(clientMaster));
		OPENSSL_cleanse(serverMaster, sizeof(serverMaster));
	}

	// Only a running transport is reset; other states are left as they are.
	void DtlsTransport::Reset()
	{
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			return;
		}

		LogWarnTag(dtls, "resetting DTLS transport");

		// Stopped first so no retransmission fires against the cleared SSL.
		this->timer->Stop();
		// Tells the peer (close-notify); errors of a shutdown during the handshake
		// must not reach the next SSL_get_error().
		SSL_shutdown(this->ssl);
		ERR_clear_error();

		// With no role, the next Run() starts fresh even with the same role as before.
		this->localRole.reset();
		this->state = DtlsState::NEW;
		this->handshakeDone = false;
		this->handshakeJustDone = false;

		// SSL_clear() keeps the SSL object and its BIOs for reuse in a new handshake; its errors
		// are cleared too.
		if (SSL_clear(this->ssl) == 0)
		{
			ERR_clear_error();
		}
	}

	// Reset() leaves the state NEW; it is then set to FAILED before the listener is told.
	void DtlsTransport::Fail()
	{
		this->Reset();
		this->state = DtlsState::FAILED;
		this->listener->OnDtlsTransportFailed(this);
	}

	// Timer expiry: asks OpenSSL to retransmit the last flight if one is due.
	void DtlsTransport::OnTimer(TimerHandle* /*timer*/)
	{
		// A late expiry after the last flight.
		if (this->handshakeDone)
		{
			return;
		}

		// OpenSSL returns 1 after a retransmission, 0 when nothing was due and -1 on error.
		const int ret = DTLSv1_handle_timeout(this->ssl);

		if (ret == -1)
		{
			LogWarnTag(dtls, "DTLSv1_handle_timeout() failed");

			this->Fail();
		}
		else if (ret == 1)
		{
			// A retransmission happened; the timer is rearmed for the next, longer deadline.
			this->SetTimeout();
		}
		else
		{
			// Not due yet on OpenSSL's clock: the loop timer counts from the loop's
			// cached time, so it can expire early by however long the loop
			// iteration had run before the timer was started. Without a new start
			// the flight would never be sent again.
			timeval left { 0, 0 };

			if (DTLSv1_get_timeout(this->ssl, &left) == 1)
			{
				this->SetTimeout();
			}
		}
	}
} // namespace RTC
