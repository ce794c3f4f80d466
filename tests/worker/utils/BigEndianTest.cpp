/*
 * Checks the big-endian read and write helpers at arbitrary byte offsets, sign extension of 24-bit
 * values, rounding up to a multiple of 4, and NTP conversions. Those conversions cover
 * milliseconds to seconds and fraction, the middle 32 bits, and round-trip time from compact 16.16
 * values, including across their wrap.
 */
#include "worker/utils/BigEndian.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "worker/utils/NtpTime.hpp"
#include "worker/utils/RoundUpTo4.hpp"

TEST(UtilsBigEndian, ReadsAndWritesNetworkOrder)
{
	uint8_t buffer[13] = {};

	Utils::BigEndian::Write16(buffer, 0, 0x0102);
	// Only the low 24 bits are written: 0xAA is dropped and bytes 2 to 4 become 03 04 05.
	Utils::BigEndian::Write24(buffer, 2, 0xAA030405);
	// At offset 5 the eight bytes fill indexes 5 to 12, the end of the 13-byte buffer.
	Utils::BigEndian::Write64(buffer, 5, 0x060708090A0B0C0Dull);

	const uint8_t expected[13] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
																 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D };
	EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof(expected)));

	EXPECT_EQ(Utils::BigEndian::Read16(buffer, 0), 0x0102);
	EXPECT_EQ(Utils::BigEndian::Read24(buffer, 2), 0x030405u);
	// Reads may start at offsets that straddle separate writes: offset 1 gives 02 03 04 05.
	EXPECT_EQ(Utils::BigEndian::Read32(buffer, 1), 0x02030405u);
	EXPECT_EQ(Utils::BigEndian::Read64(buffer, 4), 0x05060708090A0B0Cull);
}

TEST(UtilsBigEndian, SignedTwentyFourBits)
{
	const uint8_t minusOne[3] = { 0xFF, 0xFF, 0xFF };
	const uint8_t minimum[3] = { 0x80, 0x00, 0x00 };
	const uint8_t maximum[3] = { 0x7F, 0xFF, 0xFF };

	// Bit 23 is the sign, so 0xFFFFFF gives -1 and 0x800000 gives -2^23.
	EXPECT_EQ(Utils::BigEndian::ReadSigned24(minusOne, 0), -1);
	EXPECT_EQ(Utils::BigEndian::ReadSigned24(minimum, 0), -8388608);
	EXPECT_EQ(Utils::BigEndian::ReadSigned24(maximum, 0), 8388607);
}

TEST(UtilsRoundUpTo4, Values)
{
	EXPECT_EQ(Utils::RoundUpTo4(0), 0u);
	EXPECT_EQ(Utils::RoundUpTo4(1), 4u);
	EXPECT_EQ(Utils::RoundUpTo4(4), 4u);
	EXPECT_EQ(Utils::RoundUpTo4(5), 8u);
}

TEST(UtilsNtp, Conversions)
{
	const auto ntp = Utils::MsToNtp(1500);

	EXPECT_EQ(ntp.seconds, 1u);
	// 1500 ms is 1 s plus half a second, and half of 2^32 is 0x80000000.
	EXPECT_EQ(ntp.fraction, 0x80000000u);
	EXPECT_EQ(Utils::NtpToMs(ntp), 1500u);
	// The low 16 bits of the seconds (0x0001) are followed by the high 16 bits of the fraction
	// (0x8000).
	EXPECT_EQ(Utils::NtpMiddle32(ntp), 0x00018000u);

	// 999 ms does not fit a fraction exactly; the round trip still gives it back.
	EXPECT_EQ(Utils::NtpToMs(Utils::MsToNtp(123999)), 123999u);
}

TEST(UtilsNtp, CompactRoundTripTime)
{
	const struct
	{
		const char* name;
		uint32_t now;
		uint32_t lastReport;
		uint32_t delay;
		float rttMs;
	} cases[] = {
		{ "2 s now, report at 1 s held 0.5 s", 0x00020000u, 0x00010000u, 0x00008000u, 500.0f },
		{ "no last report", 0x00020000u, 0u, 0x00008000u, 0.0f },
		{ "no delay", 0x00020000u, 0x00010000u, 0u, 0.0f },
		{ "answer claims to come from the future", 0x00010000u, 0x00010000u, 0x00008000u, 0.0f },
		// The compact form wraps every 65,536 s: 0.25 s after the wrap, a report
		// from 0.5 s before it, held 0.25 s.
		{ "across the wrap", 0x00004000u, 0xFFFF8000u, 0x00004000u, 500.0f },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Values are 16.16 seconds, and the expected time is now minus lastReport minus delay: 2 −
		// 1 − 0.5 s gives 500 ms. Across the wrap, 0x00004000 − 0xFFFF8000 wraps to 0xC000 (0.75
		// s), and minus 0x4000 that is 0x8000, again 500 ms.
		EXPECT_FLOAT_EQ(Utils::CompactNtpRttMs(c.now, c.lastReport, c.delay), c.rttMs);
	}
}
