#include "rtc/rtp/RateCalculator.hpp"

#include <gtest/gtest.h>

#include "rtc/rtp/RtpDataCounter.hpp"
#include "tests/TestClock.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "tests/DeathTest.hpp"

using namespace PacketHelpers;

TEST(RateCalculator, Window)
{
	struct Update
	{
		uint64_t size;
		uint64_t nowMs;
	};

	struct Case
	{
		const char* name;
		std::vector<Update> updates;
		uint64_t rateAtMs;
		uint32_t rate;
	};

	const Case cases[] = {
		{ "no update", {}, 5000, 0 },
		{ "last ms of the window", { { 1000, 10000 } }, 10999, 8000 },
		{ "slot left the window", { { 1000, 10000 } }, 11000, 0 },
		{ "older slots leave, newer stay", { { 1000, 10000 }, { 500, 10500 } }, 11000, 4000 },
		{ "same slot accumulates", { { 100, 10000 }, { 100, 10005 } }, 10500, 1600 },
		{ "time older than the oldest slot is ignored",
			{ { 1000, 10000 }, { 5000, 9000 } },
			10500,
			8000 },
		{ "rounded to nearest", { { 1, 10000 } }, 10000, 8 },
		// Times near 0 put the cut-off before the clock's start.
		{ "early clock", { { 250, 0 }, { 250, 300 } }, 500, 4000 },
		// The whole ring turns over more than once.
		{ "ring turns over",
			{ { 10, 0 },
				{ 10, 400 },
				{ 10, 800 },
				{ 10, 1200 },
				{ 10, 1600 },
				{ 10, 2000 },
				{ 10, 2400 } },
			2400,
			240 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RTC::RateCalculator calculator(1000);

		for (const auto& update : c.updates)
		{
			calculator.Update(update.size, update.nowMs);
		}

		EXPECT_EQ(calculator.GetRate(c.rateAtMs), c.rate);
	}
}

TEST(RateCalculator, CacheResetAndBytes)
{
	RTC::RateCalculator calculator(1000);

	calculator.Update(1000, 10000);
	calculator.Update(5000, 9000);

	// The ignored update did not count in the lifetime total either.
	EXPECT_EQ(calculator.GetBytes(), 1000u);
	EXPECT_EQ(calculator.GetRate(10500), 8000u);

	// An update between two reads at the same time forces a new value.
	calculator.Update(1000, 10500);
	EXPECT_EQ(calculator.GetRate(10500), 16000u);

	calculator.Reset();
	EXPECT_EQ(calculator.GetRate(10600), 0u);
	EXPECT_EQ(calculator.GetBytes(), 2000u);

	// After a reset nothing is older than the (absent) oldest slot.
	calculator.Update(10, 5);
	EXPECT_EQ(calculator.GetRate(5), 80u);
}

TEST(RateCalculator, ProbationWindow)
{
	// 100 ms window: 1 ms slots.
	RTC::RateCalculator calculator(100);

	for (uint64_t t = 0; t < 100; t += 5)
	{
		calculator.Update(50, 1000 + t);
	}

	// 20 × 50 bytes in 100 ms.
	EXPECT_EQ(calculator.GetRate(1099), 80000u);
	// Slots that started at or before 1010 have left; 17 updates remain.
	EXPECT_EQ(calculator.GetRate(1110), 68000u);
}

TEST(RateCalculator, EmptyRingAborts)
{
	// A broken invariant, reported as such rather than as a division fault.
	EXPECT_DEATH(
		RTC::RateCalculator(1000, 8000.0f, 0),
		"\\(ABORT\\) RTC::RateCalculator::RateCalculator\\(\\) \\| failed assertion `items > 0`: "
		"windowItems cannot be 0");
}

TEST(RtpDataCounter, PaddingOnlyPackets)
{
	Storage media;
	Storage paddingOnly;
	auto mediaPacket = Parse(media, Concat({ Header(), Bytes(88, 1) }));
	auto probePacket = Parse(paddingOnly, Concat({ Header(0xA0), Bytes(87, 0), { 88 } }));

	ASSERT_NE(mediaPacket, nullptr);
	ASSERT_NE(probePacket, nullptr);
	ASSERT_EQ(probePacket->GetPayloadLength(), 0u);

	struct Case
	{
		bool ignorePaddingOnly;
		uint64_t bytes;
		uint32_t bitrate;
	};

	const Case cases[] = {
		{ true, 100, 320 },
		{ false, 200, 640 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ignorePaddingOnly);

		TestClock clock(1000);
		RTC::RtpDataCounter counter(c.ignorePaddingOnly, 2500);

		counter.Update(mediaPacket.get());
		clock.AdvanceMs(1);
		counter.Update(probePacket.get());

		EXPECT_EQ(counter.GetPacketCount(), 2u);
		EXPECT_EQ(counter.GetBytes(), c.bytes);
		EXPECT_EQ(counter.GetBitrate(1500), c.bitrate);
	}
}
