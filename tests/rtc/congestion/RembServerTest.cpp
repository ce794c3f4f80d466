#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/congestion/ServerHelpers.hpp"

using RTC::BweType;
using RTC::TransportCongestionControlServer;
using ServerHelpers::RecordingListener;
using ServerHelpers::RtpPacket;

// The receive side in REMB mode: the abs-send-time estimator behind the
// server, fed open-loop (the sender does not react to the REMBs).
namespace
{
	constexpr uint64_t StartMs { 1000000u };
	constexpr uint32_t Ssrc { 0x22222222u };

	// How close the early probe estimate must come to the probe rate.
	constexpr double ProbeTolerance { 0.1 };
	// Slack for the incoming rate measured over a 1 s window of whole packets.
	constexpr double IncomingRateTolerance { 0.03 };

	class RembServerTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->clock = std::make_unique<TestClock>(StartMs);
			this->server =
				std::make_unique<TransportCongestionControlServer>(&this->listener, BweType::REMB, 1292u);
			this->server->TransportConnected();
		}

		void TearDown() override
		{
			this->server.reset();
			this->clock.reset();

			LoopTest::TearDown();
		}

		// A packet sent at `sentMs` (sender clock) arrives at `arrivalMs`.
		void Receive(uint64_t sentMs, uint64_t arrivalMs, size_t payload, uint32_t ssrc = Ssrc)
		{
			const auto packet =
				RtpPacket::WithAbsSendTime(RtpPacket::AbsSendTimeOf(sentMs), ssrc, payload);

			this->clock->SetMs(arrivalMs);
			this->server->IncomingPacket(arrivalMs, packet.Get());
		}

		RecordingListener listener;
		std::unique_ptr<TestClock> clock;
		std::unique_ptr<TransportCongestionControlServer> server;
	};
} // namespace

TEST_F(RembServerTest, ProbesGiveAnEarlyEstimate)
{
	EXPECT_EQ(this->server->GetFeedbackTimer(), nullptr);
	EXPECT_EQ(this->server->GetAvailableBitrate(), 0u);

	// Ten 1,000-byte packets 2 ms apart: 4 Mbps.
	for (uint64_t i = 0u; i < 10u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 1000u);
	}

	ASSERT_FALSE(this->listener.rembs.empty());

	const auto& first = this->listener.rembs.front();

	EXPECT_NEAR(static_cast<double>(first.bitrate), 4e6, 4e6 * ProbeTolerance);
	EXPECT_EQ(first.ssrcs, std::vector<uint32_t> { Ssrc });
	EXPECT_EQ(this->server->GetAvailableBitrate(), this->listener.rembs.back().bitrate);
}

TEST_F(RembServerTest, SmallPacketsAreNoProbes)
{
	// 200 bytes of payload at 2 ms spacing: no probe, so no early estimate.
	for (uint64_t i = 0u; i < 10u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 200u);
	}

	EXPECT_TRUE(this->listener.rembs.empty());
	EXPECT_EQ(this->server->GetAvailableBitrate(), 0u);

	for (uint64_t i = 10u; i < 20u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 201u);
	}

	EXPECT_FALSE(this->listener.rembs.empty());
}

TEST_F(RembServerTest, SteadyStreamNeverReportsFarAboveItsRate)
{
	// 1,250 bytes every 20 ms: 500 kbps, for 20 s.
	constexpr double IncomingBps { 500000.0 };

	for (uint64_t i = 0u; i < 1000u; ++i)
	{
		Receive(StartMs + 20u * i, StartMs + 30u + 20u * i, 1250u);
	}

	ASSERT_FALSE(this->listener.rembs.empty());

	uint64_t highest { 0u };

	for (const auto& remb : this->listener.rembs)
	{
		highest = std::max(highest, remb.bitrate);
	}

	EXPECT_LE(
		static_cast<double>(highest), 1.5 * IncomingBps * (1.0 + IncomingRateTolerance) + 10000.0);
	// It did find the stream's rate.
	EXPECT_GE(
		static_cast<double>(this->listener.rembs.back().bitrate),
		IncomingBps * (1.0 - IncomingRateTolerance));
}

TEST_F(RembServerTest, BottleneckBringsTheEstimateDown)
{
	// 2 Mbps (1,250 bytes every 5 ms) into a 1 Mbps link (10 ms per packet)
	// with a drop-tail queue of 100 packets.
	constexpr uint64_t SendIntervalMs { 5u };
	constexpr uint64_t ServiceMs { 10u };
	constexpr size_t QueueLimit { 100u };

	std::deque<uint64_t> departures;
	uint64_t lastDeparture { 0u };

	for (uint64_t sent = StartMs; sent < StartMs + 2000u; sent += SendIntervalMs)
	{
		while (!departures.empty() && departures.front() <= sent)
		{
			departures.pop_front();
		}

		if (departures.size() >= QueueLimit)
		{
			continue;
		}

		lastDeparture = std::max(sent, lastDeparture) + ServiceMs;

		// Only what has arrived within the 2 s counts.
		if (lastDeparture > StartMs + 2000u)
		{
			break;
		}

		departures.push_back(lastDeparture);
		Receive(sent, lastDeparture, 1250u);
	}

	ASSERT_FALSE(this->listener.rembs.empty());
	EXPECT_LE(this->listener.rembs.back().bitrate, 900000u);
	EXPECT_LE(this->listener.rembs.back().atMs, StartMs + 2000u);
}

TEST_F(RembServerTest, LimitCapsEveryEstimate)
{
	for (uint64_t i = 0u; i < 10u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 1000u);
	}

	ASSERT_FALSE(this->listener.rembs.empty());
	ASSERT_GT(this->server->GetAvailableBitrate(), 2000000u);

	// Clearing a limit: one unlimited REMB at once, nothing more from packets.
	this->server->SetMaxIncomingBitrate(1000000u);
	this->listener.rembs.clear();
	this->server->SetMaxIncomingBitrate(0u);
	ASSERT_EQ(this->listener.rembs.size(), 1u);
	EXPECT_EQ(this->listener.rembs[0].bitrate, 0u);
	EXPECT_TRUE(this->listener.rembs[0].ssrcs.empty());

	this->server->SetMaxIncomingBitrate(1000000u);
	this->listener.rembs.clear();

	// Keep the stream going past the next periodic estimate.
	for (uint64_t i = 10u; i < 200u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 1000u);
	}

	ASSERT_FALSE(this->listener.rembs.empty());

	for (const auto& remb : this->listener.rembs)
	{
		EXPECT_EQ(remb.bitrate, 1000000u);
		EXPECT_EQ(remb.ssrcs, std::vector<uint32_t> { Ssrc });
	}

	// The estimate itself is kept unlimited.
	EXPECT_GT(this->server->GetAvailableBitrate(), 1000000u);

	// Without the limit the estimate goes out as it is.
	this->server->SetMaxIncomingBitrate(0u);
	this->listener.rembs.clear();

	for (uint64_t i = 200u; i < 600u; ++i)
	{
		Receive(StartMs + 2u * i, StartMs + 50u + 2u * i, 1000u);
	}

	ASSERT_GE(this->listener.rembs.size(), 2u);
	EXPECT_EQ(this->listener.rembs.back().bitrate, this->server->GetAvailableBitrate());
	EXPECT_GT(this->listener.rembs.back().bitrate, 1000000u);
}

TEST_F(RembServerTest, PacketsWithoutTheExtensionAreIgnored)
{
	const auto packet = RtpPacket::WithWideSeq(1u);

	for (int i = 0; i < 20; ++i)
	{
		this->clock->AdvanceMs(2);
		this->server->IncomingPacket(this->clock->NowMs(), packet.Get());
	}

	EXPECT_TRUE(this->listener.rembs.empty());
}
