#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <openssl/ssl.h>

#include "FBS/webRtcTransport_generated.h"

#include "rtc/transports/SrtpSession.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// One DTLS-SRTP association (RFC 5764) of a WebRTC transport, over memory
	// BIOs: the owner pushes received records in and sends the records handed to
	// it by the listener. Once the handshake is done, the peer certificate matches
	// the announced fingerprint and an SRTP profile was negotiated, it exports the
	// SRTP master keys; afterwards it carries application data (SCTP).
	//
	// The certificate, private key, context and local fingerprints are per thread
	// and shared by every transport of the thread (ClassInit/ClassDestroy).
	class DtlsTransport : public TimerHandle::Listener
	{
	public:
		enum class DtlsState : uint8_t
		{
			NEW = 1,
			CONNECTING,
			CONNECTED,
			FAILED,
			CLOSED
		};

		enum class Role : uint8_t
		{
			AUTO = 1,
			CLIENT,
			SERVER
		};

		enum class FingerprintAlgorithm : uint8_t
		{
			SHA_1 = 1,
			SHA_224,
			SHA_256,
			SHA_384,
			SHA_512
		};

		struct Fingerprint
		{
			FingerprintAlgorithm algorithm;
			// Upper-case hex byte pairs joined by ':'.
			std::string value;
		};

		struct SrtpCryptoSuiteMapEntry
		{
			RTC::SrtpSession::CryptoSuite cryptoSuite;
			const char* name;
		};

		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnDtlsTransportConnecting(const RTC::DtlsTransport* dtlsTransport) = 0;
			// The key buffers are valid only during the call.
			virtual void OnDtlsTransportConnected(
				const RTC::DtlsTransport* dtlsTransport, RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
				uint8_t* srtpLocalKey, size_t srtpLocalKeyLen, uint8_t* srtpRemoteKey,
				size_t srtpRemoteKeyLen, std::string& remoteCert) = 0;
			virtual void OnDtlsTransportFailed(const RTC::DtlsTransport* dtlsTransport) = 0;
			virtual void OnDtlsTransportClosed(const RTC::DtlsTransport* dtlsTransport) = 0;
			virtual void OnDtlsTransportSendData(
				const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
			virtual void OnDtlsTransportApplicationDataReceived(
				const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
		};

	public:
		static constexpr size_t SslReadBufferSize { 65536u };
		// Records must fit a path whatever ICE picked; OpenSSL is never asked to
		// probe the MTU (SSL_OP_NO_QUERY_MTU).
		static constexpr int DtlsMtu { 1350 };
		// RFC 6347 section 4.2.4.1: 1 s initially is too slow for media set-up;
		// doubling up to a ceiling keeps retransmissions bounded.
		static constexpr unsigned int InitialRetransmissionTimeoutUs { 100000u };
		static constexpr unsigned int MaxRetransmissionTimeoutUs { 4000000u };
		// A wait this long means the handshake will not complete.
		static constexpr uint64_t MaxTimeoutMs { 30000u };

	public:
		// Throws QuorvelError when the credentials or the context cannot be made.
		static void ClassInit();
		static void ClassDestroy();

		static Role RoleFromFbs(FBS::WebRtcTransport::DtlsRole role);
		static FBS::WebRtcTransport::DtlsRole RoleToFbs(Role role);
		static FingerprintAlgorithm
		AlgorithmFromFbs(FBS::WebRtcTransport::FingerprintAlgorithm algorithm);
		static FBS::WebRtcTransport::FingerprintAlgorithm
		AlgorithmToFbs(FingerprintAlgorithm algorithm);
		static FBS::WebRtcTransport::DtlsState StateToFbs(DtlsState state);
		static const char* StateToString(DtlsState state);

		// OpenSSL's DTLS timer callback: the next retransmission timeout (µs) after
		// `previousUs` (0 at the start of a flight).
		static unsigned int OnSslDtlsTimer(SSL* ssl, unsigned int previousUs);

	private:
		static void GenerateCertificateAndPrivateKey();
		static void ReadCertificateAndPrivateKeyFromFiles();
		static void CreateSslCtx();
		static void GenerateFingerprints();

	public:
		static const absl::flat_hash_map<std::string, FingerprintAlgorithm> String2FingerprintAlgorithm;
		static const absl::flat_hash_map<FingerprintAlgorithm, std::string> FingerprintAlgorithm2String;
		static const absl::flat_hash_map<std::string, Role> String2Role;
		// In order of preference, as offered to peers.
		static const std::vector<SrtpCryptoSuiteMapEntry> SrtpCryptoSuites;

		static thread_local X509* certificate;    // owned
		static thread_local EVP_PKEY* privateKey; // owned
		static thread_local SSL_CTX* sslCtx;      // owned
		// SHA-1 to SHA-512.
		static thread_local std::vector<Fingerprint> localFingerprints;
		// SSL_export_keying_material(); tests put a failing export in its place.
		static int (*exportKeyingMaterial)(
			SSL* ssl, unsigned char* out, size_t outLen, const char* label, size_t labelLen,
			const unsigned char* context, size_t contextLen, int useContext);

	private:
		// Decrypted application data of every transport of the thread lands here.
		static thread_local uint8_t sslReadBuffer[SslReadBufferSize];

	public:
		// Throws QuorvelError "DtlsTransport instance creation failed".
		explicit DtlsTransport(Listener* owner);
		DtlsTransport(const DtlsTransport&) = delete;
		DtlsTransport& operator=(const DtlsTransport&) = delete;
		~DtlsTransport() override;

	public:
		void Dump(int indentation = 0) const;
		void Run(Role role);
		void SetRemoteFingerprint(const Fingerprint& fingerprint);
		void ProcessDtlsData(const uint8_t* data, size_t len);
		bool SendApplicationData(const uint8_t* data, size_t len);
		DtlsState GetState() const { return this->state; }
		std::optional<Role> GetLocalRole() const { return this->localRole; }
		TimerHandle* GetTimer() const { return this->timer; }

		// Called by OpenSSL callbacks.
		void SendDtlsData(const uint8_t* data, size_t len);
		void OnSslInfo(int where, int ret);

	private:
		bool CheckStatus(int returnCode);
		bool SetTimeout();
		bool ProcessHandshake();
		bool CheckRemoteFingerprint();
		std::optional<RTC::SrtpSession::CryptoSuite> GetNegotiatedSrtpCryptoSuite();
		void ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite);
		void Reset();
		// Reset, FAILED and the listener told.
		void Fail();

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		Listener* listener { nullptr };
		SSL* ssl { nullptr };           // owned
		BIO* readBio { nullptr };       // owned through ssl
		BIO* writeBio { nullptr };      // owned through ssl
		TimerHandle* timer { nullptr }; // owned
		DtlsState state { DtlsState::NEW };
		std::optional<Role> localRole;
		std::optional<Fingerprint> remoteFingerprint;
		bool handshakeDone { false };
		bool handshakeJustDone { false };
		std::string remoteCert;
	};
} // namespace RTC
