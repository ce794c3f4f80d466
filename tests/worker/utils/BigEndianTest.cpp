#include "worker/utils/BigEndian.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "worker/utils/NtpTime.hpp"
#include "worker/utils/RoundUpTo4.hpp"

TEST(UtilsBigEndian, ReadsAndWritesNetworkOrder)
{
	uint8_t buffer[13] = {};

	Utils::BigEndian::Write16(buffer, 0, 0x0102);
	Utils::BigEndian::Write24(buffer, 2, 0xAA030405);
	Utils::BigEndian::Write64(buffer, 5, 0x060708090A0B0C0Dull);

	const uint8_t expected[13] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
																 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D };
	EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof(expected)));

	EXPECT_EQ(Utils::BigEndian::Read16(buffer, 0), 0x0102);
	EXPECT_EQ(Utils::BigEndian::Read24(buffer, 2), 0x030405u);
	EXPECT_EQ(Utils::BigEndian::Read32(buffer, 1), 0x02030405u);
	EXPECT_EQ(Utils::BigEndian::Read64(buffer, 4), 0x05060708090A0B0Cull);
}

TEST(UtilsBigEndian, SignedTwentyFourBits)
{
	const uint8_t minusOne[3] = { 0xFF, 0xFF, 0xFF };
	const uint8_t minimum[3] = { 0x80, 0x00, 0x00 };
	const uint8_t maximum[3] = { 0x7F, 0xFF, 0xFF };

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
	EXPECT_EQ(ntp.fraction, 0x80000000u);
	EXPECT_EQ(Utils::NtpToMs(ntp), 1500u);
	EXPECT_EQ(Utils::NtpMiddle32(ntp), 0x00018000u);

	// 999 ms does not fit a fraction exactly; the round trip still gives it back.
	EXPECT_EQ(Utils::NtpToMs(Utils::MsToNtp(123999)), 123999u);
}
