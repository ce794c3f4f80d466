#include "rtc/congestion/webrtc/CongestionWindowPushbackController.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::CongestionWindowPushbackController;
using webrtc::DataSize;

TEST(CongestionWindowPushback, FillRatioSteersTheRate)
{
	// Window 10,000 bytes, target 1 Mbps, floor 30 kbps. Each step multiplies
	// the ratio (0 resets it to 1.0); growth is capped at 1.0.
	const struct
	{
		int64_t outstanding;
		double factor;
	} steps[] = {
		{ 15001, 0.9 },  // above 1.5
		{ 15000, 0.95 }, // exactly 1.5: above 1.0 only
		{ 10000, 1.05 }, // exactly 1.0: grows
		{ 1000, 1.05 },  // exactly 0.1: grows too
		{ 999, 0.0 },    // below 0.1: back to 1.0
		{ 5000, 1.05 },  // capped at 1.0
	};

	const KeyValueTable config;
	CongestionWindowPushbackController pushback(&config);

	// Without a window nothing changes.
	pushback.UpdateOutstandingData(50000);
	EXPECT_EQ(pushback.UpdateTargetBitrate(1000000u), 1000000u);
	EXPECT_EQ(pushback.encoding_rate_ratio(), 1.0);

	pushback.SetDataWindow(DataSize::Bytes(10000));

	double ratio { 1.0 };

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.outstanding);

		ratio = step.factor == 0.0 ? 1.0 : std::min(1.0, ratio * step.factor);
		pushback.UpdateOutstandingData(step.outstanding);

		EXPECT_EQ(pushback.UpdateTargetBitrate(1000000u), static_cast<uint32_t>(1000000.0 * ratio));
		EXPECT_EQ(pushback.encoding_rate_ratio(), ratio);
	}

	EXPECT_EQ(ratio, 1.0);
}

TEST(CongestionWindowPushback, FloorAndPacingQueue)
{
	{
		const KeyValueTable config { { "WebRTC-CongestionWindow", "QueueSize:100,MinBitrate:50000" } };
		CongestionWindowPushbackController pushback(&config);

		pushback.SetDataWindow(DataSize::Bytes(1000));
		pushback.UpdateOutstandingData(100000);

		// Pushed below the floor: the floor, but never above the input.
		EXPECT_EQ(pushback.UpdateTargetBitrate(52000u), 50000u);
		EXPECT_EQ(pushback.UpdateTargetBitrate(40000u), 40000u);
	}
	// Queued pacer bytes count only with the trial.
	for (const bool addPacing : { false, true })
	{
		SCOPED_TRACE(addPacing);

		const KeyValueTable config { { "WebRTC-AddPacingToCongestionWindowPushback",
																	 addPacing ? "Enabled" : "" } };
		CongestionWindowPushbackController pushback(&config);

		pushback.SetDataWindow(DataSize::Bytes(10000));
		pushback.UpdateOutstandingData(5000);
		pushback.UpdatePacingQueue(20000);

		EXPECT_EQ(pushback.UpdateTargetBitrate(1000000u), addPacing ? 900000u : 1000000u);
	}
	// The explicit floor and the window mean.
	{
		const KeyValueTable config;
		CongestionWindowPushbackController pushback(&config, 10000u);

		pushback.UpdateMaxOutstandingData(10000);
		pushback.UpdateMaxOutstandingData(20000);
		pushback.UpdateOutstandingData(15001 + 7500);

		EXPECT_EQ(pushback.UpdateTargetBitrate(20000u), 18000u);
		EXPECT_EQ(pushback.UpdateTargetBitrate(11000u), 10000u);
	}
}
