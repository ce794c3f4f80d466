#include "rtc/rtp/ReceptionReport.hpp"

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"

TEST(ReceptionReport, FractionLost)
{
	const struct
	{
		const char* name;
		int64_t expectedInterval;
		int64_t receivedInterval;
		uint8_t fractionLost;
	} cases[] = {
		{ "one of ten lost: 25.6", 10, 9, 26u },
		{ "half lost", 2, 1, 128u },
		// 256 / 512 = 0.5 rounds away from zero.
		{ "one of 512 lost", 512, 511, 1u },
		{ "nothing expected", 0, 0, 0u },
		{ "nothing lost", 10, 10, 0u },
		{ "duplicates: more received than expected", 10, 12, 0u },
		// A re-sync lowered the expected count below the previous report's.
		{ "expected count fell", -40000, 3, 0u },
		// 256 does not fit in 8 bits; cut, it would claim no loss.
		{ "everything lost", 1, 0, 255u },
		{ "all but one of 1,000 lost: 255.74", 1000, 1, 255u },
		{ "all but two of 1,000 lost: 255.49", 1000, 2, 255u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		EXPECT_EQ(
			RTC::RTP::ReceptionReport::ComputeFractionLost(c.expectedInterval, c.receivedInterval),
			c.fractionLost);
	}
}

TEST(ReceptionReport, IntervalsAndCumulativeLoss)
{
	TestClock clock;
	RTC::RTP::ReceptionReport reception;

	// 100 expected, 90 received.
	EXPECT_EQ(reception.Update(100u, 90u), 100);
	EXPECT_EQ(reception.GetPacketsLost(), 10);
	EXPECT_EQ(reception.GetLostSinceLastReport(), 10);
	EXPECT_EQ(reception.GetFractionLost(), 26u);

	// A sender restart: 3 expected from the new base, 93 received in all.
	EXPECT_EQ(reception.Update(3u, 93u), -97);
	EXPECT_EQ(reception.GetPacketsLost(), 0);
	EXPECT_EQ(reception.GetLostSinceLastReport(), -10);
	EXPECT_EQ(reception.GetFractionLost(), 0u);

	reception.AddReportedLost(10);
	reception.AddReportedLost(reception.GetLostSinceLastReport());

	const std::unique_ptr<RTC::RTCP::ReceiverReport> report(reception.Build(1234u, 7u, 65540u, 9u));

	EXPECT_EQ(report->GetSsrc(), 1234u);
	EXPECT_EQ(report->GetFractionLost(), 7u);
	EXPECT_EQ(report->GetTotalLost(), 0);
	EXPECT_EQ(report->GetLastSeq(), 65540u);
	EXPECT_EQ(report->GetJitter(), 9u);
	// No sender report yet.
	EXPECT_EQ(report->GetLastSenderReport(), 0u);
	EXPECT_EQ(report->GetDelaySinceLastSenderReport(), 0u);
}
