#include "rtc/congestion/SenderBandwidthEstimator.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/rtc/congestion/FeedbackHelpers.hpp"

namespace
{
	using FeedbackHelpers::Arrival;
	using FeedbackHelpers::WireFeedback;

	class Estimates : public RTC::SenderBandwidthEstimator::Listener
	{
	public:
		struct Estimate
		{
			uint32_t available;
			uint32_t previous;
		};

	public:
		void OnAvailableBitrateEstimated(
			RTC::SenderBandwidthEstimator* /*senderBwe*/, uint32_t availableBitrate,
			uint32_t previousAvailableBitrate) override
		{
			this->estimates.push_back({ availableBitrate, previousAvailableBitrate });
		}

	public:
		std::vector<Estimate> estimates;
	};

	constexpr uint64_t StartMs { 100000u };

	struct Batch
	{
		uint16_t firstSeq { 1000u };
		uint16_t count { 20u };
		// First to last packet.
		uint64_t sendSpanMs { 100u };
		uint64_t receiveSpanMs { 100u };
		uint64_t sentFromMs { StartMs };
		bool perFeedback { false };
	};

	// 1,000-byte packets sent evenly over the send span, then one feedback
	// with their arrivals evenly over the receive span, received at `atMs`.
	void SendAndReport(
		RTC::SenderBandwidthEstimator& estimator, TestClock& clock, const Batch& batch, uint64_t atMs)
	{
		std::vector<Arrival> arrivals;
		const uint64_t steps = batch.count > 1u ? batch.count - 1u : 1u;

		for (uint16_t i = 0u; i < batch.count; ++i)
		{
			RTC::SenderBandwidthEstimator::SentInfo info;

			info.wideSeq = static_cast<uint16_t>(batch.firstSeq + i);
			info.size = 1000u;
			info.perFeedback = batch.perFeedback;
			info.sentAtMs = batch.sentFromMs + i * batch.sendSpanMs / steps;
			estimator.RtpPacketSent(info);
			arrivals.push_back({ info.wideSeq, 64000u + i * batch.receiveSpanMs / steps });
		}

		clock.SetMs(atMs);

		const WireFeedback feedback(batch.firstSeq, 64000u, arrivals);

		estimator.ReceiveRtcpTransportFeedback(feedback.Get());
	}
} // namespace

TEST(CongestionSenderBandwidthEstimator, MatchingRatesRaiseAndSlowerArrivalsLower)
{
	const struct
	{
		const char* name;
		uint32_t available;
		uint64_t receiveSpanMs;
		uint32_t expected;
	} cases[] = {
		// 20,000 bytes over 100 ms each way: 1,600,000 bps, ratio 1.
		{ "rise", 1000000u, 100u, 1600000u },
		{ "no fall within the band", 2000000u, 100u, 2000000u },
		// Received over 200 ms: 800,000 bps, ratio 0.5.
		{ "fall", 1000000u, 200u, 800000u },
		{ "no rise outside the band", 500000u, 200u, 500000u },
	};

	for (const auto& item : cases)
	{
		SCOPED_TRACE(item.name);

		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, item.available);

		estimator.TransportConnected();
		SendAndReport(estimator, clock, { .receiveSpanMs = item.receiveSpanMs }, StartMs + 150u);

		ASSERT_EQ(listener.estimates.size(), 1u);
		EXPECT_EQ(listener.estimates[0].previous, item.available);
		EXPECT_EQ(listener.estimates[0].available, item.expected);
		EXPECT_EQ(estimator.GetAvailableBitrate(), item.expected);
	}
}

TEST(CongestionSenderBandwidthEstimator, CumulativeResultNeedsTimeAndPackets)
{
	{
		// 20 packets, but the feedback comes 99 ms after the first was sent:
		// kept; at 100 ms it is evaluated.
		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

		estimator.TransportConnected();
		SendAndReport(estimator, clock, { .count = 10u, .sendSpanMs = 45u }, StartMs + 50u);
		SendAndReport(
			estimator, clock,
			{ .firstSeq = 1010u, .count = 10u, .sendSpanMs = 45u, .sentFromMs = StartMs + 50u },
			StartMs + 99u);
		EXPECT_TRUE(listener.estimates.empty());

		SendAndReport(
			estimator, clock, { .firstSeq = 1020u, .count = 1u, .sentFromMs = StartMs + 99u },
			StartMs + 100u);
		EXPECT_EQ(listener.estimates.size(), 1u);
	}
	{
		// 19 packets are too few.
		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

		estimator.TransportConnected();
		SendAndReport(estimator, clock, { .count = 19u }, StartMs + 500u);
		EXPECT_TRUE(listener.estimates.empty());
	}

	// 19 packets reported early, one more 1000 or 1001 ms after the first was
	// sent: at 1001 ms the 19 are discarded before the new one is added.
	for (const uint64_t lateMs : { 1000u, 1001u })
	{
		SCOPED_TRACE(lateMs);

		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

		estimator.TransportConnected();
		SendAndReport(estimator, clock, { .count = 19u, .sendSpanMs = 40u }, StartMs + 50u);
		SendAndReport(
			estimator, clock, { .firstSeq = 2000u, .count = 1u, .sentFromMs = StartMs + 999u },
			StartMs + lateMs);
		EXPECT_EQ(listener.estimates.size(), lateMs == 1000u ? 1u : 0u);
	}
}

TEST(CongestionSenderBandwidthEstimator, FlaggedPacketsAreEstimatedPerFeedback)
{
	{
		// One flagged packet makes no estimate, and is not carried into the
		// next feedback: one more is still one.
		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

		estimator.TransportConnected();
		SendAndReport(estimator, clock, { .count = 1u, .perFeedback = true }, StartMs + 10u);
		SendAndReport(
			estimator, clock, { .firstSeq = 1001u, .count = 1u, .perFeedback = true }, StartMs + 20u);
		EXPECT_TRUE(listener.estimates.empty());
	}
	{
		// Two flagged packets sent and received in the same millisecond count
		// as over 1 ms each way: 2,000 bytes per ms, 16,000,000 bps.
		TestClock clock(StartMs);
		Estimates listener;
		RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

		estimator.TransportConnected();
		SendAndReport(
			estimator, clock, { .count = 2u, .sendSpanMs = 0u, .receiveSpanMs = 0u, .perFeedback = true },
			StartMs + 10u);
		ASSERT_EQ(listener.estimates.size(), 1u);
		EXPECT_EQ(listener.estimates[0].available, 16000000u);
	}
}

TEST(CongestionSenderBandwidthEstimator, DisconnectionResets)
{
	TestClock clock(StartMs);
	Estimates listener;
	RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

	estimator.TransportConnected();
	EXPECT_EQ(estimator.GetAvailableBitrate(), 1000000u);

	// Packets sent before the disconnection are forgotten.
	std::vector<Arrival> arrivals;

	for (uint16_t i = 0u; i < 20u; ++i)
	{
		RTC::SenderBandwidthEstimator::SentInfo info;

		info.wideSeq = i;
		info.size = 1000u;
		info.sentAtMs = StartMs + i * 5u;
		estimator.RtpPacketSent(info);
		arrivals.push_back({ i, 64000u + i * 5u });
	}

	estimator.TransportDisconnected();
	EXPECT_EQ(estimator.GetAvailableBitrate(), 0u);

	clock.SetMs(StartMs + 200u);

	const WireFeedback feedback(0u, 64000u, arrivals);

	estimator.ReceiveRtcpTransportFeedback(feedback.Get());
	EXPECT_TRUE(listener.estimates.empty());

	estimator.TransportConnected();
	EXPECT_EQ(estimator.GetAvailableBitrate(), 1000000u);
}

TEST(CongestionSenderBandwidthEstimator, KeepsTheLast2000Numbers)
{
	TestClock clock(StartMs);
	Estimates listener;
	RTC::SenderBandwidthEstimator estimator(&listener, 1000000u);

	estimator.TransportConnected();

	// 3000 packets across the 16-bit wrap; only the last 2000 can be matched.
	for (uint32_t i = 0u; i < 3000u; ++i)
	{
		RTC::SenderBandwidthEstimator::SentInfo info;

		info.wideSeq = static_cast<uint16_t>(64000u + i);
		info.size = 1000u;
		info.perFeedback = true;
		info.sentAtMs = StartMs + i;
		estimator.RtpPacketSent(info);
	}

	clock.SetMs(StartMs + 3000u);

	// 64999 was dropped (older than the newest, 1463, minus 1999); 65000 is kept.
	const WireFeedback dropped(64998u, 64000u, { { 64998u, 64000u }, { 64999u, 64010u } });

	estimator.ReceiveRtcpTransportFeedback(dropped.Get());
	EXPECT_TRUE(listener.estimates.empty());

	const WireFeedback kept(
		64999u, 64000u, { { 64999u, 64000u }, { 65000u, 64010u }, { 65001u, 64020u } });

	estimator.ReceiveRtcpTransportFeedback(kept.Get());
	EXPECT_EQ(listener.estimates.size(), 1u);
}
