#include "worker/utils/BitStream.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"

TEST(UtilsBitStream, ReadsMostSignificantBitFirst)
{
	const uint8_t byte { 0xA5 };
	Utils::BitStream stream(&byte, 1);

	EXPECT_EQ(stream.GetBits(0), 0u);
	EXPECT_EQ(stream.GetOffset(), 0u);
	EXPECT_EQ(stream.GetBits(4), 10u);
	EXPECT_EQ(stream.GetLeftBits(), 4u);
	EXPECT_EQ(stream.GetBit(), 0u);
	EXPECT_EQ(stream.GetBit(), 1u);
	stream.SkipBits(1);
	EXPECT_EQ(stream.GetBit(), 1u);
	EXPECT_EQ(stream.GetLeftBits(), 0u);
}

TEST(UtilsBitStream, CountsAboveThirtyTwoKeepTheLastBits)
{
	const uint8_t bytes[5] = { 0xFF, 0x12, 0x34, 0x56, 0x78 };
	Utils::BitStream stream(bytes, sizeof(bytes));

	EXPECT_EQ(stream.GetBits(40), 0x12345678u);
	EXPECT_EQ(stream.GetOffset(), 40u);
}

// Reads beyond the end are a caller's mistake; they must stay inside the
// stream's own bytes and give zeros.
TEST(UtilsBitStream, ReadPastTheEndGivesZero)
{
	const uint8_t byte { 0xFF };
	Utils::BitStream stream(&byte, 1);

	EXPECT_EQ(stream.GetBits(8), 0xFFu);
	EXPECT_EQ(stream.GetBit(), 0u);
	EXPECT_EQ(stream.GetBits(32), 0u);
	EXPECT_EQ(stream.GetLeftBits(), 0u);

	stream.SkipBits(5000);
	EXPECT_EQ(stream.GetBits(16), 0u);
}

TEST(UtilsBitStream, CopiesAtMostTheMaximumLength)
{
	std::vector<uint8_t> bytes(300, 0xFF);
	Utils::BitStream stream(bytes.data(), bytes.size());

	EXPECT_EQ(stream.GetLength(), Utils::BitStream::MaxLength);
	stream.SkipBits(Utils::BitStream::MaxLength * 8u - 1u);
	EXPECT_EQ(stream.GetBit(), 1u);
	EXPECT_EQ(stream.GetBit(), 0u);
}

TEST(UtilsBitStream, ReadsNonSymmetricValues)
{
	const struct
	{
		uint32_t n;
		std::vector<uint8_t> bytes;
		std::optional<uint32_t> value;
		uint32_t offsetAfter;
	} cases[] = {
		{ 1, { 0xFF }, 0u, 0u },           // a single possible value takes no bit
		{ 0, { 0xFF }, std::nullopt, 0u }, // no value is possible
		{ 5, { 0x40 }, 1u, 2u },           // 01 is below m = 3: two bits
		{ 5, { 0xC0 }, 3u, 3u },           // 11 0
		{ 5, { 0xE0 }, 4u, 3u },           // 11 1
		{ 5, { 0x80 }, 2u, 2u },           // 10
		{ 2, { 0x80 }, 1u, 1u },           // n a power of two: plain bits
		{ 4, { 0xC0 }, 3u, 2u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "n=" << c.n << " byte=" << int { c.bytes[0] });
		Utils::BitStream stream(c.bytes.data(), c.bytes.size());

		EXPECT_EQ(stream.ReadNs(c.n), c.value);
		EXPECT_EQ(stream.GetOffset(), c.offsetAfter);
	}
}

TEST(UtilsBitStream, NonSymmetricValueCutShort)
{
	// 1, 1 with nothing after them: the value needs a third bit.
	const uint8_t byte { 0xFF };
	Utils::BitStream stream(&byte, 1);

	stream.SkipBits(6);
	EXPECT_EQ(stream.ReadNs(5), std::nullopt);

	// Not even the first w - 1 bits: nothing is consumed.
	Utils::BitStream empty(&byte, 1);

	empty.SkipBits(7);
	EXPECT_EQ(empty.ReadNs(9), std::nullopt);
	EXPECT_EQ(empty.GetOffset(), 7u);
}

TEST(UtilsBitStream, WritesBitsFromTheOffsetOrAPosition)
{
	Utils::BitStream stream(nullptr, 0);

	stream.Reset();
	EXPECT_EQ(stream.GetLength(), Utils::BitStream::MaxLength);
	stream.PutBits(6, 0x2A);
	EXPECT_EQ(stream.GetData()[0], 0xA8);
	EXPECT_EQ(stream.GetOffset(), 6u);

	stream.PutBit(1);
	stream.PutBit(0);
	stream.PutBits(16, 0xBEEF);
	EXPECT_EQ(stream.GetData()[0], 0xAA);
	EXPECT_EQ(stream.GetData()[1], 0xBE);
	EXPECT_EQ(stream.GetData()[2], 0xEF);

	// Positional writes overwrite in place; the offset still advances.
	stream.PutBit(0, 0);
	stream.PutBits(8, 4, 0x0);
	EXPECT_EQ(stream.GetData()[0], 0x2A);
	EXPECT_EQ(stream.GetData()[1], 0x0E);
	EXPECT_EQ(stream.GetOffset(), 29u);

	// Reset clears what was written.
	stream.Reset();
	EXPECT_EQ(stream.GetData()[0], 0x00);
	EXPECT_EQ(stream.GetOffset(), 0u);
}

TEST(UtilsBitStream, WritesPastTheEndAreDropped)
{
	Utils::BitStream stream(nullptr, 0);

	stream.Reset();
	stream.SkipBits(Utils::BitStream::MaxLength * 8u - 4u);
	stream.PutBits(8, 0xFF);

	EXPECT_EQ(stream.GetData()[Utils::BitStream::MaxLength - 1u], 0x0F);
}

// Every value of ns(n) written by Write reads back unchanged.
TEST(UtilsBitStream, NonSymmetricRoundTrip)
{
	for (const uint32_t n : { 1u, 2u, 3u, 5u, 7u, 10u, 33u })
	{
		for (uint32_t value { 0u }; value < n; ++value)
		{
			SCOPED_TRACE(::testing::Message() << "n=" << n << " value=" << value);
			Utils::BitStream writer(nullptr, 0);

			writer.Reset();
			writer.Write(0, n, value);

			Utils::BitStream reader(writer.GetData(), writer.GetLength());

			EXPECT_EQ(reader.ReadNs(n), value);
			EXPECT_EQ(reader.GetOffset(), writer.GetOffset());
		}
	}
}

TEST(UtilsBitStreamDeathTest, PutBitsAboveThirtyTwoAborts)
{
	Utils::BitStream stream(nullptr, 0);

	stream.Reset();
	EXPECT_DEATH(stream.PutBits(33, 1), "count <= 32.*count cannot be bigger than 32");
}
