// ClassInit seeds the thread's random engine and fetches an HMAC implementation and its context,
// which GetHmacSha1 reuses for every digest and ClassDestroy frees, so ClassInit must run on a
// thread before its first HMAC. Both CRCs share one table-driven routine over tables built at
// compile time. OpenSSL failures during setup are thrown as errors, while failures during use go
// to Assert or Abort.
#define QV_CLASS "Utils::Crypto"

#include "worker/utils/Crypto.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "worker/Logger.hpp"

namespace
{
	// CRC-32 of ISO-HDLC, reflected (RFC 5389 section 15.5, STUN FINGERPRINT).
	constexpr uint32_t Crc32Polynomial { 0xEDB88320u };
	// CRC-32C (Castagnoli), reflected (RFC 4960 appendix B, SCTP checksum).
	constexpr uint32_t Crc32cPolynomial { 0x82F63B78u };

	constexpr std::array<uint32_t, 256> MakeCrcTable(uint32_t polynomial)
	{
		std::array<uint32_t, 256> table {};

		for (uint32_t i { 0u }; i < table.size(); ++i)
		{
			// Each table entry is the CRC of one byte value after eight reflected shift-and-xor
			// steps.
			uint32_t crc { i };

			for (int bit { 0 }; bit < 8; ++bit)
			{
				crc = (crc & 1u) ? (crc >> 1) ^ polynomial : crc >> 1;
			}

			table[i] = crc;
		}

		return table;
	}

	// constexpr makes the tables be built at compile time, which lets the static_asserts check
	// them.
	constexpr std::array<uint32_t, 256> Crc32Table { MakeCrcTable(Crc32Polynomial) };
	constexpr std::array<uint32_t, 256> Crc32cTable { MakeCrcTable(Crc32cPolynomial) };

	// Known entries of both tables, so that a wrong generator fails the build.
	static_assert(Crc32Table[1] == 0x77073096u && Crc32Table[255] == 0x2D02EF8Du);
	static_assert(Crc32cTable[1] == 0xF26B8303u && Crc32cTable[255] == 0xAD7D5351u);

	uint32_t ComputeCrc(const std::array<uint32_t, 256>& table, const uint8_t* data, size_t length)
	{
		uint32_t crc { 0xFFFFFFFFu };

		for (size_t i { 0u }; i < length; ++i)
		{
			// Reflected form: the low byte of the running value, xored with the input byte, picks
			// the entry, and the rest of the value shifts right by eight.
			crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
		}

		return crc ^ 0xFFFFFFFFu;
	}

	// Text of the oldest queued OpenSSL error; the queue is left empty.
	const char* TakeOpenSslError()
	{
		// thread_local keeps the returned text valid until this thread's next call.
		static thread_local char text[256];

		const unsigned long code = ERR_get_error();

		// Dropping the remaining queued errors means a later failure reports its own error first.
		ERR_clear_error();

		if (code == 0u)
		{
			return "unknown error";
		}

		ERR_error_string_n(code, text, sizeof(text));

		return text;
	}
} // namespace

namespace Utils
{
	thread_local std::mt19937_64 Crypto::rng;
	thread_local EVP_MAC* Crypto::mac { nullptr };
	thread_local EVP_MAC_CTX* Crypto::hmacSha1Ctx { nullptr };
	thread_local uint8_t Crypto::hmacSha1Buffer[SHA_DIGEST_LENGTH];

	void Crypto::ClassInit()
	{
		std::random_device device("/dev/urandom");
		const uint64_t high { device() };
		const uint64_t low { device() };

		// Each draw is an unsigned int, so two draws are joined into the 64-bit seed.
		Crypto::rng.seed(high << 32 | low);

		Crypto::mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);

		if (!Crypto::mac)
		{
			// Taken once: the throw statement formats its arguments twice.
			const char* error = TakeOpenSslError();

			ThrowError("OpenSSL EVP_MAC_fetch() failed: %s", error);
		}

		Crypto::hmacSha1Ctx = EVP_MAC_CTX_new(Crypto::mac);

		if (!Crypto::hmacSha1Ctx)
		{
			// The fetched MAC is freed here, so a failed ClassInit leaves nothing owned.
			EVP_MAC_free(Crypto::mac);
			Crypto::mac = nullptr;

			const char* error = TakeOpenSslError();

			ThrowError("OpenSSL EVP_MAC_CTX_new() failed: %s", error);
		}
	}

	void Crypto::ClassDestroy()
	{
		EVP_MAC_CTX_free(Crypto::hmacSha1Ctx);
		Crypto::hmacSha1Ctx = nullptr;

		EVP_MAC_free(Crypto::mac);
		Crypto::mac = nullptr;
	}

	std::string Crypto::GetRandomString(size_t length)
	{
		// Chars ends with its NUL, so the highest index is sizeof - 2, the last letter.
		std::uniform_int_distribution<size_t> distribution(0u, sizeof(Crypto::Chars) - 2u);
		std::string result(std::min(length, Crypto::MaxRandomStringLength), '\0');

		for (auto& c : result)
		{
			c = Crypto::Chars[distribution(Crypto::rng)];
		}

		return result;
	}

	uint32_t Crypto::GetCRC32(const uint8_t* data, size_t length)
	{
		// This also leaves `data` untouched when empty; ComputeCrc would give 0 here as well,
		// since its start value and final xor cancel.
		if (length == 0u)
		{
			return 0u;
		}

		return ComputeCrc(Crc32Table, data, length);
	}

	uint32_t Crypto::GetCRC32c(const uint8_t* data, size_t length)
	{
		if (length == 0u)
		{
			return 0u;
		}

		return __builtin_bswap32(ComputeCrc(Crc32cTable, data, length));
	}

	const uint8_t*
	Crypto::GetHmacSha1(const char* key, size_t keyLength, const uint8_t* data, size_t dataLength)
	{
		// OpenSSL keeps the previous key when given none, so an empty key must
		// still be a valid pointer.
		static constexpr uint8_t EmptyKey[1] {};
		// The key is a secret and not NUL-terminated: failures print its length
		// only.
		char digest[] { "sha1" };
		const OSSL_PARAM params[] {
			OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0u),
			OSSL_PARAM_construct_end(),
		};

		Assert(Crypto::hmacSha1Ctx, "ClassInit() not called on this thread");

		// The key and digest are set on every call, so each digest starts fresh on the reused
		// context.
		int ret = EVP_MAC_init(
			Crypto::hmacSha1Ctx, key ? reinterpret_cast<const uint8_t*>(key) : EmptyKey, keyLength,
			params);

		Assert(ret == 1, "OpenSSL EVP_MAC_init() failed with key length %zu", keyLength);

		ret = EVP_MAC_update(Crypto::hmacSha1Ctx, data, dataLength);

		Assert(
			ret == 1, "OpenSSL EVP_MAC_update() failed with key length %zu and data length %zu bytes",
			keyLength, dataLength);

		size_t resultLen { 0u };

		ret = EVP_MAC_final(
			Crypto::hmacSha1Ctx, Crypto::hmacSha1Buffer, &resultLen, sizeof(Crypto::hmacSha1Buffer));

		Assert(
			ret == 1, "OpenSSL HMAC_Final() failed with key length %zu and data length %zu bytes",
			keyLength, dataLength);
		Assert(
			resultLen == SHA_DIGEST_LENGTH, "OpenSSL HMAC_Final() resultLen is %zu instead of 20",
			resultLen);

		return Crypto::hmacSha1Buffer;
	}

	void Crypto::WriteRandomBytes(uint8_t* buffer, size_t length)
	{
		// RAND_bytes() counts in int.
		Assert(length <= INT_MAX, "length %zu does not fit an int", length);

		// Any failure ends the process, so callers never go on with unfilled bytes.
		if (RAND_bytes(buffer, static_cast<int>(length)) != 1)
		{
			Abort("OpenSSL RAND_bytes() failed");
		}
	}
} // namespace Utils
