#include "rtc/congestion/TransportCongestionControlClient.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/congestion/ClientHelpers.hpp"
#include "tests/rtc/congestion/FeedbackHelpers.hpp"

namespace
{
	using Client = RTC::TransportCongestionControlClient;
	using ClientHelpers::RecordingListener;
	using FeedbackHelpers::Arrival;
	using FeedbackHelpers::WireFeedback;

	webrtc::TargetTransferRate Target(int64_t bps)
	{
		webrtc::TargetTransferRate rate;

		rate.target_rate = webrtc::DataRate::BitsPerSec(bps);

		return rate;
	}

	// A feedback for 10 numbers with `lost` of them (from the second on)
	// reported lost.
	WireFeedback WithLoss(uint16_t lost)
	{
		std::vector<Arrival> arrivals { { 0u, 6400u } };

		for (uint16_t seq = static_cast<uint16_t>(lost + 1u); seq < 10u; ++seq)
		{
			arrivals.push_back({ seq, 6400u + seq });
		}

		return WireFeedback(0u, 6400u, arrivals);
	}

	// Drives the client's process timer as the loop would for `ms`.
	void RunTimer(TestClock& clock, Client& client, uint64_t ms)
	{
		const uint64_t untilMs = clock.NowMs() + ms;

		while (clock.NowMs() + client.GetProcessTimer()->GetTimeout() <= untilMs)
		{
			clock.Fire(client.GetProcessTimer(), &client);
		}

		clock.SetMs(untilMs);
	}

	// The client and server timers live on a loop.
	class CongestionTransportCongestionControlClient : public LoopTest
	{
	};

} // namespace

TEST_F(CongestionTransportCongestionControlClient, BitratesStayZeroUntilAFirstSetter)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	client.TransportConnected();
	RunTimer(clock, client, 100u);

	const auto& bitrates = client.GetBitrates();

	EXPECT_EQ(bitrates.desiredBitrate, 0u);
	EXPECT_EQ(bitrates.effectiveDesiredBitrate, 0u);
	EXPECT_EQ(bitrates.minBitrate, 0u);
	EXPECT_EQ(bitrates.maxBitrate, 0u);
	EXPECT_EQ(bitrates.startBitrate, 0u);
	EXPECT_EQ(bitrates.maxPaddingBitrate, 0u);
	EXPECT_EQ(client.GetBweType(), RTC::BweType::TRANSPORT_CC);
}

TEST_F(CongestionTransportCongestionControlClient, BoundsOfTheMaximumAndMinimum)
{
	TestClock clock;

	{
		// An initial bitrate below 30,000 and a lower minimum are raised.
		RecordingListener listener;
		Client client(&listener, RTC::BweType::TRANSPORT_CC, 10000u, 0u, 10000u);

		client.SetMinOutgoingBitrate(20000u);
		EXPECT_EQ(client.GetBitrates().minBitrate, 30000u);
		// Without a desired bitrate the maximum is the initial one.
		EXPECT_EQ(client.GetBitrates().maxBitrate, 30000u);

		client.SetMinOutgoingBitrate(50000u);
		EXPECT_EQ(client.GetBitrates().minBitrate, 50000u);
	}
	{
		// The initial bitrate capped by the maximum outgoing bitrate.
		RecordingListener listener;
		Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 500000u, 0u);

		client.SetMinOutgoingBitrate(0u);
		EXPECT_EQ(client.GetBitrates().maxBitrate, 500000u);
		EXPECT_EQ(client.GetBitrates().maxPaddingBitrate, 425000u);
	}
	{
		// The desired trend 1,000,000 makes a candidate of 1,350,000; within
		// 10 % of it the current maximum is kept.
		RecordingListener listener;
		Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);
		const auto& bitrates = client.GetBitrates();

		client.SetDesiredBitrate(1000000u, true);
		EXPECT_EQ(bitrates.desiredBitrate, 1000000u);
		EXPECT_EQ(bitrates.effectiveDesiredBitrate, 1000000u);
		EXPECT_EQ(bitrates.maxBitrate, 1350000u);
		EXPECT_EQ(bitrates.startBitrate, 30000u);

		client.SetMaxOutgoingBitrate(1300000u);
		EXPECT_EQ(bitrates.maxBitrate, 1300000u);
		client.SetMaxOutgoingBitrate(0u);
		EXPECT_EQ(bitrates.maxBitrate, 1300000u);

		client.SetMaxOutgoingBitrate(1200000u);
		EXPECT_EQ(bitrates.maxBitrate, 1200000u);
		client.SetMaxOutgoingBitrate(0u);
		EXPECT_EQ(bitrates.maxBitrate, 1350000u);
		EXPECT_EQ(bitrates.maxPaddingBitrate, 1147500u);

		// A low desired bitrate: the maximum never goes below the initial one.
		client.SetDesiredBitrate(100000u, true);
		EXPECT_EQ(bitrates.maxBitrate, 600000u);

		// The desired bitrate falls slowly (5 % a second) through the trend.
		client.SetDesiredBitrate(1000000u, true);
		clock.AdvanceMs(2000u);
		client.SetDesiredBitrate(100000u, false);
		EXPECT_EQ(bitrates.desiredBitrate, 100000u);
		EXPECT_EQ(bitrates.effectiveDesiredBitrate, 900000u);
	}
}

TEST_F(CongestionTransportCongestionControlClient, LossHistoryWeighsNewerFeedbackMore)
{
	TestClock clock;
	RecordingListener listener;
	// No controller: the loss is kept all the same.
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	// No statuses: nothing recorded.
	RTC::RTCP::FeedbackRtpTransportPacket empty(0u, 0u);

	empty.SetBase(0u, 6400u);
	client.ReceiveRtcpTransportFeedback(&empty);
	EXPECT_EQ(client.GetPacketLoss(), 0.0);

	client.ReceiveRtcpTransportFeedback(WithLoss(0u).Get());
	client.ReceiveRtcpTransportFeedback(WithLoss(0u).Get());
	client.ReceiveRtcpTransportFeedback(WithLoss(3u).Get());
	EXPECT_DOUBLE_EQ(client.GetPacketLoss(), 0.15);

	// 24 values at most: the 25th drops the oldest.
	Client history(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	history.ReceiveRtcpTransportFeedback(WithLoss(5u).Get());

	for (int i = 0; i < 23; ++i)
	{
		history.ReceiveRtcpTransportFeedback(WithLoss(0u).Get());
	}

	EXPECT_DOUBLE_EQ(history.GetPacketLoss(), 0.5 / 300.0);

	history.ReceiveRtcpTransportFeedback(WithLoss(0u).Get());
	EXPECT_EQ(history.GetPacketLoss(), 0.0);
}

TEST_F(CongestionTransportCongestionControlClient, EventThresholds)
{
	const struct
	{
		const char* name;
		uint64_t afterMs;
		int64_t target;
		bool emits;
	} cases[] = {
		{ "fall below 0.75", 100u, 740000, true },
		{ "fall above 0.75", 100u, 760000, false },
		{ "rise above 1.5", 100u, 1600000, true },
		{ "rise below 1.5", 100u, 1400000, false },
		{ "unchanged after the period", 1000u, 1000000, true },
		{ "unchanged within the period", 999u, 1000000, false },
	};

	for (const auto& item : cases)
	{
		SCOPED_TRACE(item.name);

		TestClock clock;
		RecordingListener listener;
		Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

		// The first call only stamps the time; the next one is the first event.
		client.OnTargetTransferRate(Target(1000000));
		EXPECT_TRUE(listener.events.empty());
		clock.AdvanceMs(10u);
		client.OnTargetTransferRate(Target(1000000));
		ASSERT_EQ(listener.events.size(), 1u);
		EXPECT_EQ(listener.events[0].bitrates.availableBitrate, 1000000u);

		clock.AdvanceMs(item.afterMs);
		client.OnTargetTransferRate(Target(item.target));
		EXPECT_EQ(client.GetAvailableBitrate(), static_cast<uint32_t>(item.target));
		EXPECT_EQ(listener.events.size(), item.emits ? 2u : 1u);
	}
}

TEST_F(CongestionTransportCongestionControlClient, TargetRatesTheClientIgnoresOrCuts)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	// Before the first event the initial bitrate is taken.
	client.OnTargetTransferRate(Target(600000));
	EXPECT_EQ(client.GetAvailableBitrate(), 600000u);
	client.RescheduleNextAvailableBitrateEvent();
	client.OnTargetTransferRate(Target(900000));
	ASSERT_EQ(listener.events.size(), 1u);

	// After it, a target equal to the initial bitrate is ignored entirely.
	clock.AdvanceMs(2000u);
	client.OnTargetTransferRate(Target(600000));
	EXPECT_EQ(client.GetAvailableBitrate(), 900000u);
	EXPECT_EQ(listener.events.size(), 1u);

	client.OnTargetTransferRate(Target(5000000000));
	EXPECT_EQ(client.GetAvailableBitrate(), 4294967295u);

	// A lower maximum cuts the available bitrate at once, without an event.
	const size_t events = listener.events.size();

	client.SetMaxOutgoingBitrate(700000u);
	EXPECT_EQ(client.GetAvailableBitrate(), 700000u);
	EXPECT_EQ(listener.events.size(), events);
	// Lifting it does not raise it again.
	client.SetMaxOutgoingBitrate(0u);
	EXPECT_EQ(client.GetAvailableBitrate(), 700000u);
}

TEST_F(CongestionTransportCongestionControlClient, CallsWithoutAControllerAreHarmless)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);
	webrtc::RtpPacketSendInfo info;

	info.transport_sequence_number = 1u;
	info.length = 1000u;

	EXPECT_EQ(client.GetPacingInfo(), webrtc::PacedPacketInfo());
	client.InsertPacket(info);
	client.PacketSent(info, 1000);
	client.ReceiveEstimatedBitrate(300000u);

	RTC::RTCP::ReceiverReportPacket report;

	client.ReceiveRtcpReceiverReport(&report, 10.0f, 1000);
	client.TransportDisconnected();
	client.SetDesiredBitrate(500000u, false);

	EXPECT_EQ(client.GetProcessTimer(), nullptr);
	EXPECT_EQ(client.GetAvailableBitrate(), 0u);
	EXPECT_TRUE(listener.events.empty());
}

TEST_F(CongestionTransportCongestionControlClient, TimerIntervals)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	client.TransportConnected();
	ASSERT_NE(client.GetProcessTimer(), nullptr);
	EXPECT_EQ(client.GetProcessTimer()->GetRepeat(), 0u);

	// The start probes finish within a second; then an idle pacer wants a run
	// every 5 ms.
	RunTimer(clock, client, 1000u);
	EXPECT_FALSE(listener.probes.empty());
	clock.Fire(client.GetProcessTimer(), &client);
	EXPECT_EQ(client.GetProcessTimer()->GetTimeout(), 5u);
	EXPECT_TRUE(client.GetProcessTimer()->IsActive());

	// A paused pacer leaves the controller's 25 ms.
	client.TransportDisconnected();
	clock.Fire(client.GetProcessTimer(), &client);
	EXPECT_EQ(client.GetProcessTimer()->GetTimeout(), 25u);

	// Back to 5 ms once connected again; the controller stays the same.
	client.TransportConnected();
	clock.Fire(client.GetProcessTimer(), &client);
	EXPECT_LE(client.GetProcessTimer()->GetTimeout(), 5u);
}

TEST_F(CongestionTransportCongestionControlClient, ConnectionReportsTheStartAndDisconnectionZero)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	client.TransportConnected();
	client.SetDesiredBitrate(2000000u, true);
	RunTimer(clock, client, 1100u);

	// The estimate starts from the initial bitrate, and one event has come
	// by the end of the first second.
	ASSERT_FALSE(listener.events.empty());
	EXPECT_GE(listener.events.back().bitrates.availableBitrate, 600000u);
	EXPECT_EQ(listener.events.back().bitrates.desiredBitrate, 2000000u);

	// Probes went out, tagged with their clusters.
	ASSERT_FALSE(listener.probes.empty());
	EXPECT_GE(listener.probes.front().pacingInfo.probe_cluster_id, 1);

	client.TransportDisconnected();
	EXPECT_EQ(client.GetAvailableBitrate(), 0u);
	EXPECT_EQ(client.GetBitrates().desiredBitrate, 0u);
	EXPECT_EQ(client.GetBitrates().effectiveDesiredBitrate, 0u);
}

TEST_F(CongestionTransportCongestionControlClient, SentPacketsAndFeedbackReachTheController)
{
	TestClock clock;
	RecordingListener listener;
	Client client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

	client.TransportConnected();

	// Packets every 10 ms; feedback says they arrived every 10 ms too.
	std::vector<Arrival> arrivals;

	for (uint16_t seq = 1u; seq <= 50u; ++seq)
	{
		webrtc::RtpPacketSendInfo info;

		info.transport_sequence_number = seq;
		info.length = 1200u;
		info.pacing_info = client.GetPacingInfo();
		client.InsertPacket(info);
		client.PacketSent(info, static_cast<int64_t>(clock.NowMs()));
		arrivals.push_back({ seq, 6400u + seq * 10u });
		RunTimer(clock, client, 10u);
	}

	const WireFeedback feedback(1u, 6400u, arrivals);

	client.ReceiveRtcpTransportFeedback(feedback.Get());
	EXPECT_EQ(client.GetPacketLoss(), 0.0);

	// Receiver reports reach the controller, which takes nothing from them.
	RTC::RTCP::ReceiverReportPacket report;
	auto* block = new RTC::RTCP::ReceiverReport();

	block->SetSsrc(1234u);
	block->SetLastSeq(100u);
	report.AddReport(block);
	client.ReceiveRtcpReceiverReport(&report, 20.5f, static_cast<int64_t>(clock.NowMs()));
	client.ReceiveEstimatedBitrate(100000u);
	RunTimer(clock, client, 100u);
	EXPECT_GT(client.GetAvailableBitrate(), 100000u);
}
