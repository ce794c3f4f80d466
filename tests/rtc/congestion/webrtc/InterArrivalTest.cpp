#include "rtc/congestion/webrtc/InterArrival.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"

using webrtc::InterArrival;

namespace
{
	constexpr uint32_t GroupTicks { InterArrival::kTimestampGroupLengthTicks };
	// One millisecond in abs-send-time ticks, rounded up.
	constexpr uint32_t MsTicks { 67109u };

	struct Deltas
	{
		bool produced { false };
		uint32_t timestamp { 0u };
		int64_t arrivalMs { 0 };
		int32_t size { 0 };
	};

	class Grouper
	{
	public:
		explicit Grouper(bool burst = true)
				: interArrival(GroupTicks, InterArrival::kTimestampToMs, burst)
		{
		}

		Deltas Add(uint32_t timestamp, int64_t arrivalMs, size_t size = 100u)
		{
			Deltas deltas;

			deltas.produced = this->interArrival.ComputeDeltas(
				timestamp, arrivalMs, arrivalMs, size, &deltas.timestamp, &deltas.arrivalMs, &deltas.size);

			return deltas;
		}

		InterArrival interArrival;
	};
} // namespace

TEST(CongestionInterArrival, DeltasStartWithTheThirdGroup)
{
	Grouper g;

	EXPECT_FALSE(g.Add(0u, 100, 100u).produced);
	EXPECT_FALSE(g.Add(20u * MsTicks, 120, 200u).produced);
	EXPECT_FALSE(g.Add(20u * MsTicks + 10u, 121, 50u).produced);

	const Deltas deltas = g.Add(40u * MsTicks, 140);

	ASSERT_TRUE(deltas.produced);
	// Last timestamps and latest arrivals of the two closed groups.
	EXPECT_EQ(deltas.timestamp, 20u * MsTicks + 10u);
	EXPECT_EQ(deltas.arrivalMs, 21);
	EXPECT_EQ(deltas.size, 250 - 100);
}

TEST(CongestionInterArrival, GroupLengthBoundary)
{
	// Arrivals 10 ms after the group's latest packet are no burst.
	for (const auto& [offset, newGroup] :
			 { std::pair { GroupTicks, false }, std::pair { GroupTicks + 1u, true } })
	{
		SCOPED_TRACE(offset);

		Grouper g;

		g.Add(0u, 0);
		EXPECT_FALSE(g.interArrival.NewTimestampGroup(10, 0u));
		EXPECT_EQ(g.interArrival.NewTimestampGroup(10, offset), newGroup);
	}

	// Without a packet there is no group to leave.
	Grouper empty;

	EXPECT_FALSE(empty.interArrival.NewTimestampGroup(10, 10u * GroupTicks));
	EXPECT_TRUE(empty.interArrival.PacketInOrder(0u));
}

TEST(CongestionInterArrival, BurstRule)
{
	Grouper g;

	g.Add(0u, 100);

	// Sent within half a millisecond of the group's last packet: a burst however
	// late it arrives.
	EXPECT_TRUE(g.interArrival.BelongsToBurst(5000, MsTicks / 2u - 1u));
	EXPECT_FALSE(g.interArrival.BelongsToBurst(5000, MsTicks));
	// 10 ms apart when sent, arriving 3 ms after the group's latest arrival
	// (propagation delta negative) and within 100 ms of its first.
	EXPECT_TRUE(g.interArrival.BelongsToBurst(103, 10u * MsTicks));
	// Arriving more than 5 ms later.
	EXPECT_FALSE(g.interArrival.BelongsToBurst(106, 10u * MsTicks));
	// Propagation delta not negative.
	EXPECT_FALSE(g.interArrival.BelongsToBurst(103, 2u * MsTicks));

	// The 100 ms limit counts from the group's first arrival.
	for (int64_t arrival = 104; arrival < 200; arrival += 4)
	{
		g.Add(static_cast<uint32_t>(arrival - 100) * 10u * MsTicks / 4u, arrival);
	}

	EXPECT_FALSE(g.interArrival.BelongsToBurst(201, 300u * MsTicks));

	Grouper noBurst(false);

	noBurst.Add(0u, 100);
	EXPECT_FALSE(noBurst.interArrival.BelongsToBurst(100, 0u));
}

TEST(CongestionInterArrival, OlderPacketIsIgnoredEntirely)
{
	Grouper g;

	g.Add(10u * MsTicks, 0, 100u);
	// Older than the group's first timestamp: not even its size counts.
	EXPECT_FALSE(g.Add(5u * MsTicks, 1, 7777u).produced);
	g.Add(30u * MsTicks, 20, 100u);

	const Deltas deltas = g.Add(50u * MsTicks, 40);

	ASSERT_TRUE(deltas.produced);
	EXPECT_EQ(deltas.size, 0);
}

TEST(CongestionInterArrival, ThreeReorderedGroupsReset)
{
	// Without the burst rule, so that an early arrival opens its own group.
	Grouper g(false);
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

	g.Add(0u, 1000);
	// The second group arrived before the first one.
	g.Add(20u * MsTicks, 900);

	// Each next packet would close it: refused, and the packet is not added.
	EXPECT_FALSE(g.Add(40u * MsTicks, 901).produced);
	EXPECT_FALSE(g.Add(60u * MsTicks, 902).produced);
	EXPECT_TRUE(log.sink.lines.empty());
	EXPECT_FALSE(g.Add(80u * MsTicks, 903).produced);
	ASSERT_EQ(log.sink.lines.size(), 1u);
	EXPECT_NE(log.sink.lines[0].find("packets are being reordered"), std::string::npos);

	// After the reset the first two groups yield nothing again.
	EXPECT_FALSE(g.Add(100u * MsTicks, 3000).produced);
	EXPECT_FALSE(g.Add(120u * MsTicks, 3020).produced);
	EXPECT_TRUE(g.Add(140u * MsTicks, 3040).produced);
}

TEST(CongestionInterArrival, WrapAroundKeepsGroupingAndOrder)
{
	Grouper g;
	const uint32_t start = 0xFFFFFFFFu - 25u * MsTicks;

	g.Add(start, 0);
	g.Add(start + 20u * MsTicks, 20);
	// Crosses 2^32.
	Deltas deltas = g.Add(start + 40u * MsTicks, 40);

	ASSERT_TRUE(deltas.produced);
	EXPECT_EQ(deltas.timestamp, 20u * MsTicks);
	EXPECT_EQ(deltas.arrivalMs, 20);

	// A packet before the wrap is older than the group's first one.
	EXPECT_FALSE(g.interArrival.PacketInOrder(start + 30u * MsTicks));
	EXPECT_TRUE(g.interArrival.PacketInOrder(start + 41u * MsTicks));

	deltas = g.Add(start + 60u * MsTicks, 60);
	ASSERT_TRUE(deltas.produced);
	EXPECT_EQ(deltas.timestamp, 20u * MsTicks);
}

TEST(CongestionInterArrival, RefusedInputs)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);
	InterArrival interArrival(GroupTicks, InterArrival::kTimestampToMs, true);
	uint32_t timestampDelta { 0u };
	int64_t arrivalDelta { 0 };
	int32_t sizeDelta { 0 };

	EXPECT_FALSE(interArrival.ComputeDeltas(0u, 0, 0, 1u, nullptr, &arrivalDelta, &sizeDelta));
	EXPECT_FALSE(interArrival.ComputeDeltas(0u, 0, 0, 1u, &timestampDelta, &arrivalDelta, nullptr));
	EXPECT_FALSE(
		interArrival.ComputeDeltas(0u, -1, 0, 1u, &timestampDelta, &arrivalDelta, &sizeDelta));

	EXPECT_EQ(
		log.sink.lines, (std::vector<std::string> {
											"Ewebrtc::InterArrival::ComputeDeltas() | timestamp_delta is null",
											"Ewebrtc::InterArrival::ComputeDeltas() | packet_size_delta is null",
											"Wwebrtc::InterArrival::ComputeDeltas() | invalid arrival time -1" }));
}

TEST(CongestionInterArrival, ArrivalClockJumpResets)
{
	Grouper g;
	InterArrival& ia = g.interArrival;
	uint32_t timestampDelta { 0u };
	int64_t arrivalDelta { 0 };
	int32_t sizeDelta { 0 };

	// System time stays while the arrival clock jumps 3 s ahead.
	ia.ComputeDeltas(0u, 0, 0, 1u, &timestampDelta, &arrivalDelta, &sizeDelta);
	ia.ComputeDeltas(20u * MsTicks, 3020, 20, 1u, &timestampDelta, &arrivalDelta, &sizeDelta);
	EXPECT_FALSE(
		ia.ComputeDeltas(40u * MsTicks, 3040, 40, 1u, &timestampDelta, &arrivalDelta, &sizeDelta));
	// Reset: the next two groups yield nothing.
	EXPECT_FALSE(
		ia.ComputeDeltas(60u * MsTicks, 3060, 60, 1u, &timestampDelta, &arrivalDelta, &sizeDelta));
	EXPECT_FALSE(
		ia.ComputeDeltas(80u * MsTicks, 3080, 80, 1u, &timestampDelta, &arrivalDelta, &sizeDelta));
	EXPECT_TRUE(
		ia.ComputeDeltas(100u * MsTicks, 3100, 100, 1u, &timestampDelta, &arrivalDelta, &sizeDelta));
}
