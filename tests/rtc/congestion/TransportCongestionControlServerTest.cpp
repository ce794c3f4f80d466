/*
 * Tests the transport-wide congestion control server by feeding it RTP packets with chosen wide
 * sequence numbers at controlled times and firing its feedback timer by hand. The fixture starts a
 * clock at 1,000,000 ms and a connected server, and tears them down in reverse order. Each Tick
 * expires the feedback timer once; the listener records every feedback and REMB as parsed off the
 * wire, and Received reduces a feedback to the sequence numbers marked received, in order. Cases
 * cover feedback bases and counts, duplicates, reordering, size splits, range jumps, disconnection
 * and REMB limits.
 */
#include "rtc/congestion/TransportCongestionControlServer.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/congestion/ServerHelpers.hpp"

using RTC::BweType;
using RTC::TransportCongestionControlServer;
using ServerHelpers::RecordingListener;
using ServerHelpers::RtpPacket;

namespace
{
	// The server's RTCP size limit; the split test replaces the server with one limited to 100
	// bytes.
	constexpr size_t MaxRtcpPacketLen { 1292u };

	class TransportCongestionControlServerTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			// The clock is created before the server and destroyed after it in TearDown.
			this->clock = std::make_unique<TestClock>(1000000u);
			this->server = std::make_unique<TransportCongestionControlServer>(
				&this->listener, BweType::TRANSPORT_CC, MaxRtcpPacketLen);
			this->server->TransportConnected();
		}

		void TearDown() override
		{
			this->server.reset();
			this->clock.reset();

			LoopTest::TearDown();
		}

		// Each packet exists only for this call and arrives at the clock's current time.
		void Receive(uint16_t wideSeq, uint32_t ssrc = 0x11111111u)
		{
			const auto packet = RtpPacket::WithWideSeq(wideSeq, ssrc);

			this->server->IncomingPacket(this->clock->NowMs(), packet.Get());
		}

		// The 100 ms feedback timer expires.
		void Tick() { TestClock::Expire(this->server->GetFeedbackTimer(), this->server.get()); }

		static std::vector<uint16_t> Received(const RecordingListener::Feedback& feedback)
		{
			std::vector<uint16_t> numbers;

			for (const auto& result : feedback.results)
			{
				if (result.received)
				{
					numbers.push_back(result.sequenceNumber);
				}
			}

			return numbers;
		}

		RecordingListener listener;
		std::unique_ptr<TestClock> clock;
		std::unique_ptr<TransportCongestionControlServer> server;
	};
} // namespace

// Numbers 100, 101 and 103 span four statuses from base 100, with 102 lost.
TEST_F(TransportCongestionControlServerTest, OneFeedbackPerTickFromTheStartNumber)
{
	const uint64_t t0 = this->clock->NowMs();

	Receive(100u, 0xAAAAAAAAu);
	this->clock->AdvanceMs(1);
	Receive(101u, 0xAAAAAAAAu);
	this->clock->AdvanceMs(2);
	Receive(103u, 0xBBBBBBBBu);
	this->clock->AdvanceMs(50);
	Tick();

	ASSERT_EQ(this->listener.feedbacks.size(), 1u);

	const auto& first = this->listener.feedbacks[0];

	EXPECT_EQ(first.base, 100u);
	EXPECT_EQ(first.statusCount, 4u);
	EXPECT_EQ(first.count, 0u);
	EXPECT_EQ(first.senderSsrc, 0u);
	// The SSRC of the last packet received before the feedback was started.
	EXPECT_EQ(first.mediaSsrc, 0u);
	ASSERT_EQ(first.results.size(), 4u);
	EXPECT_FALSE(first.results[2].received);
	EXPECT_EQ(Received(first), (std::vector<uint16_t> { 100u, 101u, 103u }));

	// Arrival times survive the wire to within 1 ms.
	const uint64_t arrivals[] = { t0, t0 + 1u, 0u, t0 + 3u };

	// Index 2 is skipped because 102 is lost and carries no arrival time.
	for (size_t i : { 0u, 1u, 3u })
	{
		EXPECT_NEAR(
			static_cast<double>(first.results[i].receivedAtMs), static_cast<double>(arrivals[i]), 1.0);
	}

	// One of four statuses lost gives 1/4.
	EXPECT_DOUBLE_EQ(this->server->GetPacketLoss(), 0.25);

	// Nothing new: nothing sent and the count stays.
	Tick();
	EXPECT_EQ(this->listener.feedbacks.size(), 1u);

	this->clock->AdvanceMs(100);
	Receive(104u, 0xBBBBBBBBu);
	Tick();

	ASSERT_EQ(this->listener.feedbacks.size(), 2u);

	const auto& second = this->listener.feedbacks[1];

	// With 0.25 then 0 weighted 1:2, the loss is (0.25 × 1 + 0 × 2) / 3.
	EXPECT_EQ(second.base, 104u);
	// The count is 1 because the empty tick sent nothing, so only one feedback went out before.
	EXPECT_EQ(second.count, 1u);
	EXPECT_EQ(second.mediaSsrc, 0xBBBBBBBBu);
	EXPECT_EQ(Received(second), (std::vector<uint16_t> { 104u }));
	// Weighted 1:2, the newest heaviest.
	EXPECT_DOUBLE_EQ(this->server->GetPacketLoss(), 0.25 / 3.0);
}

TEST_F(TransportCongestionControlServerTest, DuplicatesAreIgnored)
{
	const uint64_t t0 = this->clock->NowMs();

	Receive(7u, 0xAAAAAAAAu);
	this->clock->AdvanceMs(20);
	// Neither its arrival time nor its SSRC is taken.
	Receive(7u, 0xBBBBBBBBu);
	// Expired at t0 + 20, this feedback reports 7 with its first arrival time.
	Tick();
	this->clock->AdvanceMs(20);
	Receive(8u, 0xCCCCCCCCu);
	Tick();

	const auto& feedbacks = this->listener.feedbacks;

	ASSERT_EQ(feedbacks.size(), 2u);
	EXPECT_EQ(Received(feedbacks[0]), (std::vector<uint16_t> { 7u }));
	EXPECT_NEAR(
		static_cast<double>(feedbacks[0].results[0].receivedAtMs), static_cast<double>(t0), 1.0);
	// The second feedback was started right after the first one was sent.
	EXPECT_EQ(feedbacks[1].mediaSsrc, 0xAAAAAAAAu);
	EXPECT_EQ(Received(feedbacks[1]), (std::vector<uint16_t> { 8u }));
}

TEST_F(TransportCongestionControlServerTest, LowerNumberMovesTheStartBack)
{
	Receive(100u);
	Receive(101u);
	Tick();
	ASSERT_EQ(this->listener.feedbacks.size(), 1u);

	// Younger than 500 ms, 100 and 101 are still known: reported again from 99.
	this->clock->AdvanceMs(400);
	Receive(99u);
	Receive(102u);
	Tick();

	ASSERT_EQ(this->listener.feedbacks.size(), 2u);
	EXPECT_EQ(this->listener.feedbacks[1].base, 99u);
	EXPECT_EQ(
		Received(this->listener.feedbacks[1]), (std::vector<uint16_t> { 99u, 100u, 101u, 102u }));

	// Older than 500 ms and below a new number, they are dropped.
	this->clock->AdvanceMs(600);
	Receive(103u);
	Receive(98u);
	Tick();

	ASSERT_EQ(this->listener.feedbacks.size(), 3u);
	EXPECT_EQ(this->listener.feedbacks[2].base, 98u);
	EXPECT_EQ(Received(this->listener.feedbacks[2]), (std::vector<uint16_t> { 98u, 103u }));
}

// A 100-byte limit cannot hold 100 statuses with their arrival times, so one tick yields two
// feedbacks.
TEST_F(TransportCongestionControlServerTest, SizeExceededSplitsIntoConsecutiveFeedbacks)
{
	this->server = std::make_unique<TransportCongestionControlServer>(
		&this->listener, BweType::TRANSPORT_CC, 100u);
	this->server->TransportConnected();

	for (uint16_t seq = 1000u; seq < 1100u; ++seq)
	{
		Receive(seq);
		this->clock->AdvanceMs(1);
	}

	Tick();

	const auto& feedbacks = this->listener.feedbacks;

	ASSERT_EQ(feedbacks.size(), 2u);
	EXPECT_EQ(feedbacks[0].count, 0u);
	EXPECT_EQ(feedbacks[1].count, 1u);
	EXPECT_EQ(feedbacks[0].base, 1000u);
	// The second starts right after the first one's latest number.
	EXPECT_EQ(feedbacks[1].base, 1000u + feedbacks[0].statusCount);
	EXPECT_EQ(feedbacks[0].statusCount + feedbacks[1].statusCount, 100u);
	EXPECT_EQ(Received(feedbacks[1]).back(), 1099u);
}

TEST_F(TransportCongestionControlServerTest, OutOfRangeResumesFromTheEntry)
{
	// More than 8,191 numbers missing: the sender's numbers jumped forward.
	Receive(1u);
	Receive(2u);
	Tick();
	this->clock->AdvanceMs(10);
	Receive(9002u);
	Tick();
	this->clock->AdvanceMs(10);
	Receive(9003u);
	Tick();

	auto& feedbacks = this->listener.feedbacks;

	ASSERT_EQ(feedbacks.size(), 3u);
	EXPECT_EQ(feedbacks[1].base, 9002u);
	EXPECT_EQ(Received(feedbacks[1]), (std::vector<uint16_t> { 9002u }));
	EXPECT_EQ(feedbacks[2].base, 9003u);
	// Three feedbacks were sent, counted 0, 1 and 2.
	EXPECT_EQ(feedbacks[2].count, 2u);

	// An arrival more than 8,191 ms after the previous one in the same feedback:
	// what comes before it is sent, then it starts the next one.
	feedbacks.clear();
	this->clock->AdvanceMs(1000);
	Receive(9004u);
	// The 9,000 ms between 9004 and 9005 is over 8,191 ms, so one feedback cannot hold both
	// arrivals.
	this->clock->AdvanceMs(9000);
	Receive(9005u);
	Receive(9006u);
	Tick();

	ASSERT_EQ(feedbacks.size(), 2u);
	EXPECT_EQ(feedbacks[0].base, 9004u);
	EXPECT_EQ(Received(feedbacks[0]), (std::vector<uint16_t> { 9004u }));
	EXPECT_EQ(feedbacks[1].base, 9005u);
	EXPECT_EQ(Received(feedbacks[1]), (std::vector<uint16_t> { 9005u, 9006u }));
	EXPECT_EQ(feedbacks[1].count, feedbacks[0].count + 1u);
}

TEST_F(TransportCongestionControlServerTest, DisconnectionKeepsWhatArrives)
{
	Receive(1u);
	this->server->TransportDisconnected();
	EXPECT_FALSE(this->server->GetFeedbackTimer()->IsActive());
	Receive(2u);
	this->server->TransportConnected();
	Tick();

	ASSERT_EQ(this->listener.feedbacks.size(), 1u);
	EXPECT_EQ(Received(this->listener.feedbacks[0]), (std::vector<uint16_t> { 1u, 2u }));
}

TEST_F(TransportCongestionControlServerTest, LimitationRembs)
{
	uint16_t seq { 0u };
	// Each step advances 10 ms and then receives one packet, so 2,000 ms brings 200 packets.
	auto receiveFor = [&](uint64_t ms)
	{
		for (uint64_t elapsed = 0u; elapsed < ms; elapsed += 10u)
		{
			this->clock->AdvanceMs(10);
			Receive(seq++);
		}
	};

	this->server->SetMaxIncomingBitrate(500000u);
	receiveFor(2000);

	// A limit repeats about every 1.5 s while packets arrive.
	ASSERT_EQ(this->listener.rembs.size(), 2u);
	EXPECT_EQ(this->listener.rembs[0].bitrate, 500000u);
	// The 1,510 ms spacing is a multiple of the 10 ms arrival step, so REMBs are sent as packets
	// arrive.
	EXPECT_EQ(this->listener.rembs[1].atMs - this->listener.rembs[0].atMs, 1510u);

	// Cleared: four unlimited REMBs, one at once, then about every 1.5 s.
	this->listener.rembs.clear();

	const uint64_t cleared = this->clock->NowMs();

	this->server->SetMaxIncomingBitrate(0u);
	receiveFor(8000);

	std::vector<uint64_t> at;

	for (const auto& remb : this->listener.rembs)
	{
		EXPECT_EQ(remb.bitrate, 0u);
		EXPECT_TRUE(remb.ssrcs.empty());
		at.push_back(remb.atMs - cleared);
	}

	EXPECT_EQ(at, (std::vector<uint64_t> { 0u, 1510u, 3020u, 4530u }));

	// Setting a limit while unlimited REMBs are pending cancels them.
	this->listener.rembs.clear();
	this->server->SetMaxIncomingBitrate(300000u);
	this->server->SetMaxIncomingBitrate(0u);
	receiveFor(20);
	this->server->SetMaxIncomingBitrate(200000u);
	receiveFor(1600);

	// The 300,000 limit is replaced before any packet arrives and is never reported; clearing it
	// sends one unlimited REMB, and the later 200,000 limit takes the place of the rest.
	ASSERT_EQ(this->listener.rembs.size(), 2u);
	EXPECT_EQ(this->listener.rembs[0].bitrate, 0u);
	EXPECT_EQ(this->listener.rembs[1].bitrate, 200000u);
}
