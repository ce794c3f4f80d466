#pragma once

#include <cstddef>
#include <cstdint>

#include "FBS/srtpParameters_generated.h"

// libsrtp's session context; its header stays out of every includer.
struct srtp_ctx_t_;

namespace RTC
{
	// One libsrtp session in one direction: an outbound session protects what a
	// transport sends, an inbound one verifies and decrypts what it receives.
	// Every libsrtp call of the worker but set-up goes through this class, so
	// that a change of libsrtp release touches this class and DepLibSRTP only.
	class SrtpSession
	{
	public:
		// Same values as FBS::SrtpParameters::SrtpCryptoSuite.
		enum class CryptoSuite : uint8_t
		{
			AEAD_AES_256_GCM = 0,
			AEAD_AES_128_GCM = 1,
			AES_CM_128_HMAC_SHA1_80 = 2,
			AES_CM_128_HMAC_SHA1_32 = 3
		};

		enum class Type : uint8_t
		{
			INBOUND = 1,
			OUTBOUND = 2
		};

	public:
		// Per-thread buffer of protected packets.
		static constexpr size_t EncryptBufferSize { 65536u };
		// Largest SRTP trailer libsrtp may append: a 16-byte tag and a 128-byte MKI.
		static constexpr size_t MaxTrailerLength { 144u };
		static constexpr size_t ReplayWindowSize { 1024u };

	public:
		// Installs the libsrtp event handler (process-wide; nothing removes it).
		static void ClassInit();
		static CryptoSuite CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite);
		static FBS::SrtpParameters::SrtpCryptoSuite CryptoSuiteToFbs(CryptoSuite cryptoSuite);
		// Master key length (key and salt) of the suite.
		static size_t GetMasterKeyLength(CryptoSuite cryptoSuite);

	public:
		// The key is only read here. Throws QuorvelError when libsrtp refuses.
		SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen);
		SrtpSession(const SrtpSession&) = delete;
		SrtpSession& operator=(const SrtpSession&) = delete;
		~SrtpSession();

	public:
		// On success `data` points into the per-thread encrypt buffer, valid until
		// the next encryption on this thread, and `len` is the protected length.
		// On failure both are unchanged.
		bool EncryptRtp(const uint8_t** data, size_t* len);
		bool EncryptRtcp(const uint8_t** data, size_t* len);
		// In place; on success `len` is the plain length.
		bool DecryptSrtp(uint8_t* data, size_t* len);
		bool DecryptSrtcp(uint8_t* data, size_t* len);
		// Forgets the stream state (keys derived, replay window) of the SSRC.
		void RemoveStream(uint32_t ssrc);

	private:
		srtp_ctx_t_* session { nullptr };
	};
} // namespace RTC
