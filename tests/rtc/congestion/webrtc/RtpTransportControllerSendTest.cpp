/*
 * Tests RtpTransportControllerSend by putting a ScriptedController behind it through
 * ScriptedFactory. Each call the transport controller makes is recorded, and each answers with the
 * update the test placed in next, which is then cleared so it applies once. Observer records the
 * target rates and start rate that are reported, and NoRouter swallows packets. The tests follow
 * messages in both directions: availability, receiver reports, sent packets, feedback and limits
 * going in, and target rates, pacer budgets, congestion windows and probes coming back. The last
 * test uses the real GoogCC controller instead.
 */
#include "rtc/congestion/webrtc/RtpTransportControllerSend.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "tests/TestClock.hpp"
#include "tests/rtc/congestion/FeedbackHelpers.hpp"

namespace
{
	using webrtc::DataRate;
	using webrtc::NetworkControlUpdate;
	using webrtc::TimeDelta;
	using webrtc::Timestamp;

	// A network controller that records what it is told and answers with the
	// update the test prepares.
	class ScriptedController : public webrtc::NetworkControllerInterface
	{
	public:
		NetworkControlUpdate OnNetworkAvailability(webrtc::NetworkAvailability msg) override
		{
			this->availability.push_back(msg.network_available);

			return Next();
		}
		NetworkControlUpdate OnNetworkRouteChange(webrtc::NetworkRouteChange /*msg*/) override
		{
			return Next();
		}
		NetworkControlUpdate OnProcessInterval(webrtc::ProcessInterval /*msg*/) override
		{
			this->processIntervals++;

			return Next();
		}
		NetworkControlUpdate OnRemoteBitrateReport(webrtc::RemoteBitrateReport msg) override
		{
			this->remoteBitrates.push_back(msg.bandwidth);

			return Next();
		}
		NetworkControlUpdate OnRoundTripTimeUpdate(webrtc::RoundTripTimeUpdate msg) override
		{
			this->roundTrips.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnSentPacket(webrtc::SentPacket msg) override
		{
			this->sent.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnStreamsConfig(webrtc::StreamsConfig msg) override
		{
			this->streams.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnTargetRateConstraints(webrtc::TargetRateConstraints msg) override
		{
			this->constraints.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnTransportLossReport(webrtc::TransportLossReport msg) override
		{
			this->lossReports.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnTransportPacketsFeedback(webrtc::TransportPacketsFeedback msg) override
		{
			this->feedbacks.push_back(msg);

			return Next();
		}
		NetworkControlUpdate OnNetworkStateEstimate(webrtc::NetworkStateEstimate /*msg*/) override
		{
			return Next();
		}

	private:
		// Hands out the prepared update and resets next to an empty one, so a test's update
		// answers exactly one call, whichever handler makes it.
		NetworkControlUpdate Next()
		{
			NetworkControlUpdate update = this->next;

			this->next = {};

			return update;
		}

	public:
		NetworkControlUpdate next;
		int processIntervals { 0 };
		std::vector<bool> availability;
		std::vector<DataRate> remoteBitrates;
		std::vector<webrtc::RoundTripTimeUpdate> roundTrips;
		std::vector<webrtc::SentPacket> sent;
		std::vector<webrtc::StreamsConfig> streams;
		std::vector<webrtc::TargetRateConstraints> constraints;
		std::vector<webrtc::TransportLossReport> lossReports;
		std::vector<webrtc::TransportPacketsFeedback> feedbacks;
	};

	class ScriptedFactory : public webrtc::NetworkControllerFactoryInterface
	{
	public:
		// Keeps a copy of the config and a raw pointer to the new controller; ownership passes to
		// the caller, so the pointer is valid only while the transport controller holds the
		// controller.
		std::unique_ptr<webrtc::NetworkControllerInterface>
		Create(webrtc::NetworkControllerConfig created) override
		{
			this->config = created;

			auto scripted = std::make_unique<ScriptedController>();
			this->controller = scripted.get();

			return scripted;
		}
		// The 25 ms that the transport controller must report through GetProcessInterval.
		TimeDelta GetProcessInterval() const override { return TimeDelta::Millis(25); }

	public:
		ScriptedController* controller { nullptr };
		webrtc::NetworkControllerConfig config;
	};

	// Sends nothing and offers no padding packets.
	class NoRouter : public webrtc::PacketRouter
	{
	public:
		void SendPacket(RTC::RTP::Packet* /*packet*/, const webrtc::PacedPacketInfo& /*info*/) override
		{
		}
		RTC::RTP::Packet* GeneratePadding(size_t /*size*/) override { return nullptr; }
	};

	class Observer : public webrtc::TargetTransferRateObserver
	{
	public:
		void OnTargetTransferRate(webrtc::TargetTransferRate msg) override
		{
			this->rates.push_back(msg);
		}
		void OnStartRateUpdate(DataRate startRate) override { this->start = startRate; }

	public:
		std::vector<webrtc::TargetTransferRate> rates;
		std::optional<DataRate> start;
	};

	// Builds a target rate with its loss ratio and round trip set, the fields whose changes decide
	// whether a repeated target is reported.
	webrtc::TargetTransferRate Target(int64_t bps, float loss = 0.0f, int64_t rttMs = 100)
	{
		webrtc::TargetTransferRate rate;

		rate.target_rate = DataRate::BitsPerSec(bps);
		rate.network_estimate.loss_rate_ratio = loss;
		rate.network_estimate.round_trip_time = TimeDelta::Millis(rttMs);

		return rate;
	}

	// Builds a report block with the extended highest sequence number and the cumulative lost
	// count, the two inputs to the loss deltas.
	webrtc::RTCPReportBlock Block(uint32_t ssrc, uint32_t highest, int32_t lost)
	{
		webrtc::RTCPReportBlock block;

		block.source_ssrc = ssrc;
		block.extended_highest_sequence_number = highest;
		block.packets_lost = lost;

		return block;
	}

	// A transport controller over the scripted network controller, its
	// observer registered.
	struct Fixture
	{
		// The first test's { -5, 300000, 0 } shows the order: minimum, start rate, maximum; the
		// default start of 600 kbps later shows up as the pacing rate.
		explicit Fixture(webrtc::BitrateConstraints constraints = { 0, 600000, -1 })
				: controller(&router, nullptr, &factory, constraints)
		{
			// Registering is what delivers the start rate, since the observer is unknown to the
			// controller before this call.
			this->controller.RegisterTargetTransferRateObserver(&this->observer);
		}

		ScriptedController& network() { return *this->factory.controller; }

		// Members are built in this order: the clock is set before the controller reads the time,
		// and the router, factory and observer exist before the controller takes pointers to them
		// and are destroyed after it.
		TestClock clock { 50000u };
		NoRouter router;
		ScriptedFactory factory;
		Observer observer;
		webrtc::RtpTransportControllerSend controller;
	};
} // namespace

TEST(CongestionRtpTransportController, CreatesTheControllerWithTheConstraints)
{
	// A minimum of -5 becomes 0, and a maximum of 0 becomes unbounded.
	Fixture fixture({ -5, 300000, 0 });

	ASSERT_NE(fixture.factory.controller, nullptr);
	EXPECT_EQ(fixture.observer.start, DataRate::BitsPerSec(300000));

	const auto& constraints = fixture.factory.config.constraints;

	EXPECT_EQ(constraints.min_data_rate, DataRate::Zero());
	EXPECT_TRUE(constraints.max_data_rate->IsPlusInfinity());
	EXPECT_EQ(constraints.starting_rate, DataRate::BitsPerSec(300000));
	EXPECT_EQ(constraints.at_time, Timestamp::Millis(50000));
	EXPECT_NE(fixture.factory.config.key_value_config, nullptr);
	// The first process update is posted at once.
	EXPECT_EQ(fixture.network().processIntervals, 1);
	EXPECT_EQ(fixture.controller.GetProcessInterval(), TimeDelta::Millis(25));
	// The pacer starts at the 300 kbps start rate.
	EXPECT_EQ(fixture.controller.packet_sender()->GetPacingBitrateKbps(), 300u);
}

TEST(CongestionRtpTransportController, BrokenCallOrdersThrow)
{
	TestClock clock(50000u);
	NoRouter router;
	ScriptedFactory factory;
	Observer observer;

	// A start rate of 0 is refused in the constructor.
	EXPECT_THROW(
		webrtc::RtpTransportControllerSend(&router, nullptr, &factory, { 0, 0, -1 }),
		std::runtime_error);

	webrtc::RtpTransportControllerSend controller(&router, nullptr, &factory, { 0, 600000, -1 });

	// Process before an observer is registered throws, and so does a second registration.
	EXPECT_THROW(controller.Process(), std::runtime_error);
	controller.RegisterTargetTransferRateObserver(&observer);
	EXPECT_THROW(controller.RegisterTargetTransferRateObserver(&observer), std::runtime_error);
}

TEST(CongestionRtpTransportController, AvailabilityTogglesTheReportedRate)
{
	Fixture fixture;
	auto& rates = fixture.observer.rates;

	fixture.network().next.target_rate = Target(1000000);
	// The available network is passed on, and the controller's answer of 1 Mbps is reported.
	fixture.controller.OnNetworkAvailability(true);
	ASSERT_EQ(rates.size(), 1u);
	EXPECT_EQ(rates.back().target_rate, DataRate::BitsPerSec(1000000));
	EXPECT_EQ(fixture.network().availability, std::vector<bool>({ true }));

	// The same availability again: nothing reaches the controller.
	fixture.controller.OnNetworkAvailability(true);
	EXPECT_EQ(fixture.network().availability.size(), 1u);
	EXPECT_EQ(rates.size(), 1u);

	// Unavailable: one report of 0, though the controller posted no target.
	fixture.controller.OnNetworkAvailability(false);
	ASSERT_EQ(rates.size(), 2u);
	EXPECT_TRUE(rates.back().target_rate.IsZero());

	// Targets while unavailable stay at 0 and are not repeated.
	fixture.network().next.target_rate = Target(2000000);
	// The 2 Mbps target is kept without a report until the network returns.
	fixture.controller.Process();
	EXPECT_EQ(rates.size(), 2u);

	// Available again: the last incoming rate.
	fixture.controller.OnNetworkAvailability(true);
	ASSERT_EQ(rates.size(), 3u);
	EXPECT_EQ(rates.back().target_rate, DataRate::BitsPerSec(2000000));
}

TEST(CongestionRtpTransportController, RepeatedTargetsAreReportedOnce)
{
	Fixture fixture;
	auto& rates = fixture.observer.rates;

	// The network is made available first, since targets are held back while it is unavailable.
	fixture.controller.OnNetworkAvailability(true);

	const struct
	{
		webrtc::TargetTransferRate rate;
		size_t reports;
	} steps[] = {
		{ Target(1000000), 1u },
		{ Target(1000000), 1u },
		// Only the round trip changed.
		{ Target(1000000, 0.0f, 200), 2u },
		{ Target(1000000, 0.1f, 200), 3u },
		{ Target(900000, 0.1f, 200), 4u },
	};

	// A report goes out only when the target rate, the loss ratio or the round trip differs from
	// the last reported one.
	for (const auto& step : steps)
	{
		fixture.network().next.target_rate = step.rate;
		fixture.controller.Process();
		EXPECT_EQ(rates.size(), step.reports);
	}
}

TEST(CongestionRtpTransportController, UpdatesReachThePacer)
{
	Fixture fixture;
	auto* pacer = fixture.controller.packet_sender();

	fixture.controller.OnNetworkAvailability(true);

	webrtc::PacingBudget budget;

	// 12,500 bytes per 100 ms is 125,000 bytes/s, which is 1,000 kbps.
	budget.data_window = webrtc::DataSize::Bytes(12500);
	budget.time_window = TimeDelta::Micros(100000);
	budget.pad_window = webrtc::DataSize::Bytes(1250);
	fixture.network().next.pacer_config = budget;
	fixture.network().next.congestion_window = webrtc::DataSize::Bytes(5000);
	fixture.controller.Process();

	EXPECT_EQ(pacer->GetPacingBitrateKbps(), 1000u);

	// 5,000 outstanding bytes against a 5,000-byte window already count as congested.
	pacer->UpdateOutstandingData(5000);
	EXPECT_TRUE(pacer->Congested());

	// An unbounded window lifts the congestion.
	fixture.network().next.congestion_window = webrtc::DataSize::PlusInfinity();
	fixture.controller.Process();
	EXPECT_FALSE(pacer->Congested());

	webrtc::ProbeClusterConfig probe;

	probe.target_data_rate = DataRate::BitsPerSec(900000);
	probe.id = 1;
	fixture.network().next.probe_cluster_configs.push_back(probe);
	fixture.controller.Process();
	pacer->InsertPacket(1000u);
	// The first packet after the probe configuration is paced as part of cluster 1.
	EXPECT_EQ(pacer->GetPacingInfo().probe_cluster_id, 1);
}

TEST(CongestionRtpTransportController, ClientPreferencesAloneChangeNothingNow)
{
	Fixture fixture;

	fixture.controller.OnNetworkAvailability(true);

	const size_t reports = fixture.observer.rates.size();
	webrtc::TargetRateConstraints constraints;

	constraints.max_data_rate = DataRate::BitsPerSec(700000);
	// The controller's prepared answer, a target and a 1-byte pacing window, is not applied: the
	// report count stays the same and the pacing rate stays at 600 kbps.
	fixture.network().next.target_rate = Target(700000);
	fixture.network().next.pacer_config =
		webrtc::PacingBudget { .data_window = webrtc::DataSize::Bytes(1) };
	fixture.controller.SetClientBitratePreferences(constraints);

	ASSERT_EQ(fixture.network().constraints.size(), 1u);
	EXPECT_EQ(fixture.network().constraints[0].max_data_rate, DataRate::BitsPerSec(700000));
	EXPECT_EQ(fixture.observer.rates.size(), reports);
	EXPECT_EQ(fixture.controller.packet_sender()->GetPacingBitrateKbps(), 600u);
}

TEST(CongestionRtpTransportController, StreamLimitsGoToTheController)
{
	Fixture fixture;

	fixture.controller.SetAllocatedSendBitrateLimits(30000, 850000, 1000000);
	fixture.controller.EnablePeriodicAlrProbing(true);

	const auto& streams = fixture.network().streams;

	// streams[1] is the later message and carries the limits set before as well as the ALR
	// request, so each message holds the whole stream configuration.
	ASSERT_EQ(streams.size(), 2u);
	EXPECT_EQ(streams[1].min_total_allocated_bitrate, DataRate::BitsPerSec(30000));
	EXPECT_EQ(streams[1].max_padding_rate, DataRate::BitsPerSec(850000));
	EXPECT_EQ(streams[1].max_total_allocated_bitrate, DataRate::BitsPerSec(1000000));
	EXPECT_EQ(streams[1].requests_alr_probing, true);
	EXPECT_EQ(streams[1].at_time, Timestamp::Millis(50000));
}

TEST(CongestionRtpTransportController, ReceiverReportsGiveLossDeltas)
{
	Fixture fixture;
	auto& network = fixture.network();

	// A source never seen before only seeds the history.
	fixture.controller.OnReceivedRtcpReceiverReport({ Block(1u, 1000u, 10) }, 0, 50000);
	EXPECT_TRUE(network.lossReports.empty());
	// And a round trip of 0 is no round trip.
	EXPECT_TRUE(network.roundTrips.empty());

	fixture.clock.SetMs(51000u);
	// 1,000 to 1,100 is 100 packets and 10 to 20 is 10 lost, so 90 were received; the window runs
	// from the previous report at 50,000 ms to 51,000 ms.
	fixture.controller.OnReceivedRtcpReceiverReport({ Block(1u, 1100u, 20) }, 30, 51000);
	ASSERT_EQ(network.lossReports.size(), 1u);
	EXPECT_EQ(network.lossReports[0].packets_lost_delta, 10u);
	EXPECT_EQ(network.lossReports[0].packets_received_delta, 90u);
	EXPECT_EQ(network.lossReports[0].start_time, Timestamp::Millis(50000));
	EXPECT_EQ(network.lossReports[0].end_time, Timestamp::Millis(51000));
	ASSERT_EQ(network.roundTrips.size(), 1u);
	EXPECT_EQ(network.roundTrips[0].round_trip_time, TimeDelta::Millis(30));
	EXPECT_FALSE(network.roundTrips[0].smoothed);

	const struct
	{
		std::vector<webrtc::RTCPReportBlock> blocks;
		size_t lossReports;
	} steps[] = {
		// Nothing new: no report.
		{ { Block(1u, 1100u, 20) }, 1u },
		// Everything lost: no report.
		{ { Block(1u, 1150u, 70) }, 1u },
		// The second source's first block only seeds it.
		{ { Block(1u, 1200u, 75), Block(2u, 500u, 0) }, 2u },
		// Two sources summed: 50 + 50 packets, 3 + 2 lost.
		{ { Block(1u, 1250u, 78), Block(2u, 550u, 2) }, 3u },
		// A highest number that went back: no report.
		{ { Block(2u, 0xFFFFFFF0u, 2) }, 3u },
		// Across the 32-bit wrap: 26 packets, 2 lost.
		{ { Block(2u, 10u, 4) }, 4u },
	};

	// Each later report comes at 52,000 ms with a round trip of 0, which adds no round-trip
	// update.
	for (const auto& step : steps)
	{
		fixture.controller.OnReceivedRtcpReceiverReport(step.blocks, 0, 52000);
		EXPECT_EQ(network.lossReports.size(), step.lossReports);
	}

	// The third step gives 50 packets with 5 lost for source 1 alone. The block that went back
	// yields no report but still replaces the stored number: the last delta of 26 counts from
	// 0xFFFFFFF0, not from 550.
	EXPECT_EQ(network.lossReports[1].packets_lost_delta, 5u);
	EXPECT_EQ(network.lossReports[1].packets_received_delta, 45u);
	EXPECT_EQ(network.lossReports[2].packets_lost_delta, 5u);
	EXPECT_EQ(network.lossReports[2].packets_received_delta, 95u);
	EXPECT_EQ(network.lossReports[3].packets_lost_delta, 2u);
	EXPECT_EQ(network.lossReports[3].packets_received_delta, 24u);
}

TEST(CongestionRtpTransportController, SentPacketsAndFeedbackGoThroughTheAdapter)
{
	Fixture fixture;
	auto& network = fixture.network();
	webrtc::RtpPacketSendInfo info;

	info.transport_sequence_number = 7u;
	info.length = 1000u;
	// The packet is registered with OnAddPacket so that its send can be matched by sequence
	// number.
	fixture.controller.OnAddPacket(info);
	fixture.controller.OnSentPacket(rtc::SentPacket(7, 50000), 1000u);
	// Unknown to the adapter: not passed on.
	fixture.controller.OnSentPacket(rtc::SentPacket(8, 50001), 1000u);

	ASSERT_EQ(network.sent.size(), 1u);
	EXPECT_EQ(network.sent[0].size.bytes(), 1000);
	// The 1,000 bytes sent count as outstanding in the pacer until feedback covers them.
	EXPECT_EQ(fixture.controller.packet_sender()->GetOutstandingBytes(), 1000);

	fixture.clock.SetMs(50100u);

	const FeedbackHelpers::WireFeedback feedback(7u, 6400u, { { 7u, 6420u } });

	// Feedback covering packet 7 is passed on, stamped with the clock's 50,100 ms, and clears the
	// outstanding bytes.
	fixture.controller.OnTransportFeedback(*feedback);
	ASSERT_EQ(network.feedbacks.size(), 1u);
	EXPECT_EQ(network.feedbacks[0].feedback_time, Timestamp::Millis(50100));
	EXPECT_EQ(network.feedbacks[0].packet_feedbacks.size(), 1u);
	EXPECT_EQ(fixture.controller.packet_sender()->GetOutstandingBytes(), 0);

	// An empty feedback reaches nobody.
	RTC::RTCP::FeedbackRtpTransportPacket empty(0u, 0u);

	empty.SetBase(8u, 6500u);
	// A feedback with a base but no packets.
	fixture.controller.OnTransportFeedback(empty);
	EXPECT_EQ(network.feedbacks.size(), 1u);

	// The received bitrate goes to the controller as a remote bitrate report.
	fixture.controller.OnReceivedEstimatedBitrate(500000u);
	EXPECT_EQ(network.remoteBitrates, std::vector<DataRate>({ DataRate::BitsPerSec(500000) }));
}

// With the real GoogCC controller: a target is reported once connected, and
// becomes 0 on disconnection.
TEST(CongestionRtpTransportController, WithTheGoogCcController)
{
	TestClock clock(50000u);
	NoRouter router;
	webrtc::GoogCcFactoryConfig config;

	// With feedback_only set, the first target after 25 ms is the 600 kbps start rate.
	config.feedback_only = true;

	webrtc::GoogCcNetworkControllerFactory factory(std::move(config));
	Observer observer;
	webrtc::RtpTransportControllerSend controller(&router, nullptr, &factory, { 0, 600000, -1 });

	controller.RegisterTargetTransferRateObserver(&observer);
	controller.OnNetworkAvailability(true);
	clock.AdvanceMs(25u);
	controller.Process();

	ASSERT_FALSE(observer.rates.empty());
	EXPECT_EQ(observer.rates.back().target_rate, DataRate::BitsPerSec(600000));

	controller.OnNetworkAvailability(false);
	EXPECT_TRUE(observer.rates.back().target_rate.IsZero());
}
