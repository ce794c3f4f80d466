/*
 * Exercises RetransmissionTimeout's smoothed RTT and RTO arithmetic, its floor and ceiling, its
 * rejection of unrealistic samples and its variance floor, then RetransmissionErrorCounter's
 * limit, clearing and unlimited mode. rtoOptions() fixes the bounds (initial 1000, minimum 100,
 * maximum RTO and RTT 60000), so each test changes one field. CapturedLog collects WARN lines so
 * exact messages can be checked.
 */
#include "rtc/sctp/association/RetransmissionTimeout.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/sctp/association/RetransmissionErrorCounter.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/sctp/association/AssociationTestHelpers.hpp"

using namespace AssociationTest;

namespace
{
	// A variance floor of 0 by default, so the plain arithmetic tests are not lifted by it.
	SctpOptions rtoOptions(uint64_t minRttVarianceMs = 0u)
	{
		SctpOptions options = makeOptions();

		options.initialRtoMs     = 1000u;
		options.minRtoMs         = 100u;
		options.maxRtoMs         = 60000u;
		options.maxRttMs         = 60000u;
		options.minRttVarianceMs = minRttVarianceMs;

		return options;
	}
} // namespace

TEST(SctpRetransmissionTimeout, StartsAtTheInitialRtoAndFollowsSamples)
{
	RTC::SCTP::RetransmissionTimeout rto(rtoOptions());

	EXPECT_EQ(rto.GetRtoMs(), 1000u);
	EXPECT_EQ(rto.GetSrttMs(), 1000u);

	// srtt 100, rttvar 50: 100 + 4 x 50.
	rto.ObserveRtt(100u);
	EXPECT_EQ(rto.GetRtoMs(), 300u);
	EXPECT_EQ(rto.GetSrttMs(), 100u);

	// rttvar 0.75 x 50 + 0.25 x 100 = 62.5, srtt 112.5: 362.5 rounds away from zero.
	rto.ObserveRtt(200u);
	EXPECT_EQ(rto.GetRtoMs(), 363u);
	// srtt is 0.875 x 100 + 0.125 x 200 = 112.5 and is read back truncated to 112, while the RTO
	// is rounded.
	EXPECT_EQ(rto.GetSrttMs(), 112u);
}

TEST(SctpRetransmissionTimeout, BoundsAndUnrealisticSamples)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	// The floor: a computed 30 ms against a minimum of 1,000.
	SctpOptions floorOptions = rtoOptions();

	floorOptions.minRtoMs = 1000u;

	RTC::SCTP::RetransmissionTimeout floored(floorOptions);

	floored.ObserveRtt(10u);
	// 10 + 4 x 5 = 30 is lifted to the 1000 floor.
	EXPECT_EQ(floored.GetRtoMs(), 1000u);

	// The ceiling.
	SctpOptions ceilingOptions = rtoOptions();

	ceilingOptions.maxRtoMs = 500u;

	RTC::SCTP::RetransmissionTimeout ceiled(ceilingOptions);

	// 400 + 4 x 200 = 1200 is capped at the 500 ceiling.
	ceiled.ObserveRtt(400u);
	EXPECT_EQ(ceiled.GetRtoMs(), 500u);

	// A sample equal to max RTT is taken; one above it, or 0, changes nothing.
	RTC::SCTP::RetransmissionTimeout rto(rtoOptions());

	// Both rejected samples log a warning, so two lines are expected and the second names 60001.
	rto.ObserveRtt(0u);
	rto.ObserveRtt(60001u);
	EXPECT_EQ(rto.GetRtoMs(), 1000u);
	EXPECT_EQ(rto.GetSrttMs(), 1000u);
	ASSERT_EQ(log.sink.lines.size(), 2u);
	EXPECT_EQ(
		log.sink.lines[1],
		"WRTC::SCTP::RetransmissionTimeout::ObserveRtt() | skipping given unrealistic rttMs value 60001");

	// srtt 60000 with rttvar 30000 gives 180000, capped at the 60000 maximum RTO.
	rto.ObserveRtt(60000u);
	EXPECT_EQ(rto.GetSrttMs(), 60000u);
	EXPECT_EQ(rto.GetRtoMs(), 60000u);
}

TEST(SctpRetransmissionTimeout, VarianceFloorIsAnEighthOfTheOption)
{
	// 80 ms keeps 10 ms: a steady 100 ms sample ends at 100 + 4 x 10.
	RTC::SCTP::RetransmissionTimeout withFloor(rtoOptions(80u));
	// 7 ms keeps 0: the variance decays towards nothing.
	RTC::SCTP::RetransmissionTimeout withoutFloor(rtoOptions(7u));

	// With 200 identical 1000 ms samples rttvar is multiplied by 0.75 each time; the 80 / 8 = 10
	// floor stops it, giving 1000 + 4 x 10 = 1040, while 7 / 8 keeps no floor and the RTO settles
	// at 1000.
	for (int i { 0 }; i < 200; ++i)
	{
		withFloor.ObserveRtt(1000u);
		withoutFloor.ObserveRtt(1000u);
	}

	EXPECT_EQ(withFloor.GetRtoMs(), 1040u);
	EXPECT_EQ(withoutFloor.GetRtoMs(), 1000u);

	TestLogSink sink;

	// Dump writes through logging that TestLogSink captures; the stored variance floor shows as
	// 10, already divided by eight.
	withFloor.Dump(0);

	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string>{ "X<SCTP::RetransmissionTimeout>", "X  min rto (ms): 100",
		                           "X  max rto (ms): 60000", "X  max rtt (ms): 60000",
		                           "X  min rtt variance (ms): 10", "X  rto (ms): 1040",
		                           "X  srtt (ms): 1000", "X</SCTP::RetransmissionTimeout>" }));
}

TEST(SctpRetransmissionErrorCounter, LimitAndClear)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);
	SctpOptions options = makeOptions();

	// Two retransmissions are allowed, so the third Increment is the first refusal.
	options.maxRetransmissions = 2u;

	RTC::SCTP::RetransmissionErrorCounter counter(options);

	EXPECT_TRUE(counter.Increment("t3"));
	EXPECT_TRUE(counter.Increment("t3"));
	EXPECT_FALSE(counter.IsExhausted());
	// Each refused Increment logs a warning, so two lines; the counter keeps counting past the
	// limit and reaches 4.
	EXPECT_FALSE(counter.Increment("t3"));
	EXPECT_FALSE(counter.Increment("t3"));
	EXPECT_EQ(counter.GetCounter(), 4u);
	EXPECT_TRUE(counter.IsExhausted());
	ASSERT_EQ(log.sink.lines.size(), 2u);
	EXPECT_EQ(
		log.sink.lines[0],
		"WRTC::SCTP::RetransmissionErrorCounter::Increment() | too many retransmissions [counter:3, limit:2]: t3");

	// Clear brings the count back to zero, so the next Increment is again within the limit.
	counter.Clear();

	EXPECT_TRUE(counter.Increment("t3"));
	EXPECT_FALSE(counter.IsExhausted());
}

TEST(SctpRetransmissionErrorCounter, WithoutLimitNeverExhausts)
{
	SctpOptions options = makeOptions();

	// No limit: Increment never refuses and the dump prints "Infinite".
	options.maxRetransmissions.reset();

	RTC::SCTP::RetransmissionErrorCounter counter(options);

	for (int i { 0 }; i < 1000; ++i)
	{
		ASSERT_TRUE(counter.Increment("again"));
	}

	TestLogSink sink;

	// Level 1 adds one indentation step compared with the Dump(0) output above.
	counter.Dump(1);

	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string>{ "X  <SCTP::RetransmissionErrorCounter>", "X    limit: Infinite",
		                           "X    counter: 1000", "X    exhausted: no",
		                           "X  </SCTP::RetransmissionErrorCounter>" }));
}
