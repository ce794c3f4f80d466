#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace Utils
{
	// Random numbers, checksums and HMAC-SHA1. All state is kept per
	// thread, so workers on several threads of one process share nothing here.
	class Crypto
	{
	public:
		// Alphabet of random strings (ICE credentials and the like).
		static constexpr char Chars[] { "0123456789abcdefghijklmnopqrstuvwxyz" };
		static constexpr size_t MaxRandomStringLength { 64u };

	public:
		// Seeds the thread's engine and creates its HMAC context. Throws
		// QuorvelError when OpenSSL cannot supply HMAC.
		static void ClassInit();
		static void ClassDestroy();

		template <typename T>
		requires std::same_as<T, uint16_t> || std::same_as<T, uint32_t> || std::same_as<T, uint64_t>
		static T GetRandomInRange(T min, T max)
		{
			std::uniform_int_distribution<T> distribution(min, max);

			return distribution(Crypto::rng);
		}

		// At most MaxRandomStringLength characters from Chars.
		static std::string GetRandomString(size_t length);
		static uint32_t GetCRC32(const uint8_t* data, size_t length);
		// Returned byte-swapped: written big-endian, the CRC's least significant
		// byte goes first, as SCTP carries it.
		static uint32_t GetCRC32c(const uint8_t* data, size_t length);
		// The result stays valid until the next call on this thread.
		static const uint8_t*
		GetHmacSha1(const char* key, size_t keyLength, const uint8_t* data, size_t dataLength);
		static void WriteRandomBytes(uint8_t* buffer, size_t length);

	public:
		// Default-seeded until ClassInit, so draws made before it repeat in every
		// run.
		static thread_local std::mt19937_64 rng;

	private:
		static thread_local EVP_MAC* mac;             // owned
		static thread_local EVP_MAC_CTX* hmacSha1Ctx; // owned
		static thread_local uint8_t hmacSha1Buffer[SHA_DIGEST_LENGTH];
	};
} // namespace Utils
