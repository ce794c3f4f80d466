/*
 * Tests Utils::Crypto: CRC32 and CRC32c, HMAC-SHA1 against known digests, reuse of the digest
 * buffer, empty and null keys, failure of ClassInit when OpenSSL offers no MAC, per-thread seeding
 * of the random engine, and the random range, string and byte helpers. CryptoThread pairs
 * ClassInit with ClassDestroy for the tests that compute HMACs. The CRC and random helper tests
 * run without it.
 */
#include "worker/utils/Crypto.hpp"

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "tests/TestLogSink.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	// ClassInit and ClassDestroy around one test, as the worker does around its
	// loop.
	class CryptoThread
	{
	public:
		// ClassInit must run before GetHmacSha1, so each test that hashes holds one of these for
		// its whole body.
		CryptoThread() { Utils::Crypto::ClassInit(); }
		~CryptoThread() { Utils::Crypto::ClassDestroy(); }
	};

	// Writes two lowercase digits per byte, high nibble first: 0xA5 gives "a5".
	std::string ToHex(const uint8_t* data, size_t length)
	{
		static constexpr char Digits[] { "0123456789abcdef" };
		std::string hex;

		for (size_t i { 0u }; i < length; ++i)
		{
			hex += Digits[data[i] >> 4];
			hex += Digits[data[i] & 0x0Fu];
		}

		return hex;
	}

	const uint8_t* Bytes(const std::string& text)
	{
		return reinterpret_cast<const uint8_t*>(text.data());
	}

	template <typename T>
	void ExpectRandomInRange()
	{
		SCOPED_TRACE(sizeof(T));

		// Ranges ending at the type's maximum test the top edge separately for each width.
		constexpr T Highest { std::numeric_limits<T>::max() };

		// A range whose two ends are equal must return that single value.
		EXPECT_EQ(Utils::Crypto::GetRandomInRange<T>(0u, 0u), 0u);
		EXPECT_EQ(Utils::Crypto::GetRandomInRange<T>(Highest, Highest), Highest);
		EXPECT_EQ(Utils::Crypto::GetRandomInRange<T>(7u, 7u), 7u);

		// Both ends are included: every value of a three-value range shows up in
		// 1,000 draws (a miss has probability (2/3)^1000).
		std::set<T> seen;

		for (int i { 0 }; i < 1000; ++i)
		{
			const T value = Utils::Crypto::GetRandomInRange<T>(Highest - 2u, Highest);

			// The upper end is the type's maximum, so only the lower bound can be broken.
			ASSERT_GE(value, Highest - 2u);
			seen.insert(value);
		}

		EXPECT_EQ(seen.size(), 3u);
	}
} // namespace

TEST(UtilsCrypto, Crc)
{
	const struct
	{
		std::string data;
		uint32_t crc32;
		uint32_t crc32c;
	} cases[] = {
		{ "", 0u, 0u },
		{ "123456789", 0xCBF43926u, 0x839206E3u },
		{ "a", 0xE8B7BE43u, 0x3043D0C1u },
		// iSCSI check values (RFC 3720 section B.4): 0x8A9136AA and 0x62A8AB43.
		{ std::string(32, '\x00'), 0x190A55ADu, 0xAA36918Au },
		{ std::string(32, '\xFF'), 0xFF6CAB0Bu, 0x43ABA862u },
	};

	for (const auto& c : cases)
	{
		// PrintToString escapes the bytes, keeping traces readable for NUL and 0xFF data.
		SCOPED_TRACE(::testing::PrintToString(c.data));

		EXPECT_EQ(Utils::Crypto::GetCRC32(Bytes(c.data), c.data.size()), c.crc32);
		EXPECT_EQ(Utils::Crypto::GetCRC32c(Bytes(c.data), c.data.size()), c.crc32c);
	}
}

TEST(UtilsCrypto, HmacSha1Rfc2202)
{
	const CryptoThread crypto;

	const struct
	{
		std::string key;
		std::string data;
		const char* digest;
	} cases[] = {
		{ std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
		{ "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
		{ std::string(20, '\xaa'), std::string(50, '\xdd'),
			"125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
		{ "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
			"\x18\x19",
			std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
		{ std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
		{ std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
			"aa4ae5e15272d00e95705637ce8a3b55ed402112" },
		{ std::string(80, '\xaa'),
			"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
			"e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.data);

		// The result points into a buffer the caller does not own, and the next call overwrites
		// it.
		const uint8_t* digest =
			Utils::Crypto::GetHmacSha1(c.key.data(), c.key.size(), Bytes(c.data), c.data.size());

		EXPECT_EQ(ToHex(digest, 20u), c.digest);
	}
}

TEST(UtilsCrypto, HmacSha1ReusesItsBuffer)
{
	const CryptoThread crypto;
	const std::string data { "what do ya want for nothing?" };

	const uint8_t* first = Utils::Crypto::GetHmacSha1("Jefe", 4u, Bytes(data), data.size());
	const uint8_t* second = Utils::Crypto::GetHmacSha1("Jefa", 4u, Bytes(data), data.size());

	// Both calls return the same address, so the second digest has replaced the first. The third
	// call, with the original key, gives the known digest again.
	EXPECT_EQ(first, second);
	EXPECT_NE(ToHex(second, 20u), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
	EXPECT_EQ(
		ToHex(Utils::Crypto::GetHmacSha1("Jefe", 4u, Bytes(data), data.size()), 20u),
		"effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(UtilsCrypto, HmacSha1EmptyKeyDoesNotReuseThePreviousKey)
{
	const CryptoThread crypto;
	const std::string data { "what do ya want for nothing?" };

	// HMAC-SHA1 of empty data with an empty key.
	static constexpr char EmptyDigest[] { "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d" };

	// A null pointer and an empty string are both passed with length 0 and must give the same
	// digest.
	for (const char* key : { static_cast<const char*>(nullptr), "" })
	{
		SCOPED_TRACE(key ? "empty key" : "null key");

		// Hashing with "Jefe" first means any key left over from that call would change the
		// empty-key result.
		Utils::Crypto::GetHmacSha1("Jefe", 4u, Bytes(data), data.size());

		EXPECT_EQ(ToHex(Utils::Crypto::GetHmacSha1(key, 0u, nullptr, 0u), 20u), EmptyDigest);
	}
}

TEST(UtilsCrypto, ClassInitThrowsWithoutHmac)
{
	TestLogSink sink;

	// A library context whose only provider offers no algorithm at all, made
	// this thread's default.
	OSSL_LIB_CTX* empty = OSSL_LIB_CTX_new();
	// The "null" provider supplies no algorithms, so fetching the MAC inside ClassInit fails.
	OSSL_PROVIDER* nullProvider = OSSL_PROVIDER_load(empty, "null");
	ASSERT_NE(nullProvider, nullptr);
	// The previous default is returned so it can be put back once ClassInit has been tried.
	OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(empty);

	std::string error;

	try
	{
		Utils::Crypto::ClassInit();
	}
	catch (const QuorvelError& e)
	{
		error = e.what();
	}

	// Restored before any ASSERT could return early, so later tests see the normal library
	// context.
	OSSL_LIB_CTX_set0_default(previous);
	OSSL_PROVIDER_unload(nullProvider);
	OSSL_LIB_CTX_free(empty);

	// OpenSSL's own text, both in the error and in the logged line.
	EXPECT_THAT(error, ::testing::StartsWith("OpenSSL EVP_MAC_fetch() failed: error:"));
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string> { "EUtils::Crypto::ClassInit() | throwing QuorvelError: " + error });

	// Nothing was left half set up: a normal start works afterwards.
	const CryptoThread crypto;

	EXPECT_EQ(
		ToHex(Utils::Crypto::GetHmacSha1("Jefe", 4u, Bytes("what do ya want for nothing?"), 28u), 20u),
		"effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(UtilsCrypto, EngineSeeding)
{
	// A thread that never ran ClassInit draws the default-seeded sequence.
	uint64_t fresh { 0u };

	// A fresh thread's engine has not been seeded, so its first draw matches a default-constructed
	// std::mt19937_64.
	std::thread([&fresh]() { fresh = Utils::Crypto::rng(); }).join();

	EXPECT_EQ(fresh, std::mt19937_64 {}());

	// ClassInit seeds from the system: two starts (almost surely) differ, and
	// neither is the default sequence.
	std::vector<uint64_t> firstDraws;

	for (int i { 0 }; i < 2; ++i)
	{
		const CryptoThread crypto;

		// The first draw after each ClassInit is taken, one per start.
		firstDraws.push_back(Utils::Crypto::rng());
	}

	EXPECT_NE(firstDraws[0], firstDraws[1]);
	EXPECT_NE(firstDraws[0], fresh);
	EXPECT_NE(firstDraws[1], fresh);
}

TEST(UtilsCrypto, GetRandomInRange)
{
	ExpectRandomInRange<uint16_t>();
	ExpectRandomInRange<uint32_t>();
	ExpectRandomInRange<uint64_t>();
}

TEST(UtilsCrypto, GetRandomString)
{
	const struct
	{
		size_t length;
		size_t expected;
	} cases[] = { { 0u, 0u }, { 1u, 1u }, { 64u, 64u }, { 65u, 64u }, { 100u, 64u } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.length);

		const std::string text = Utils::Crypto::GetRandomString(c.length);

		EXPECT_EQ(text.size(), c.expected);
		// Every character must come from Chars.
		EXPECT_EQ(text.find_first_not_of(Utils::Crypto::Chars), std::string::npos) << text;
	}

	EXPECT_NE(Utils::Crypto::GetRandomString(64u), Utils::Crypto::GetRandomString(64u));
}

TEST(UtilsCrypto, WriteRandomBytes)
{
	uint8_t first[32] = {};
	uint8_t second[32] = {};
	const uint8_t zeros[32] = {};

	Utils::Crypto::WriteRandomBytes(first, sizeof(first));
	Utils::Crypto::WriteRandomBytes(second, sizeof(second));
	// A zero length must write nothing and must not fail.
	Utils::Crypto::WriteRandomBytes(second, 0u);

	// Thirty-two random bytes all being zero, or two such buffers matching, has probability
	// 2^-256.
	EXPECT_NE(0, std::memcmp(first, zeros, sizeof(first)));
	EXPECT_NE(0, std::memcmp(first, second, sizeof(first)));
}
