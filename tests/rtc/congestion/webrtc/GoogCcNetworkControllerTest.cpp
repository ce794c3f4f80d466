/*
 * Exercises the GoogCC network controller in feedback-only mode through its record interface.
 * MakeController builds it from a key-value table and a start rate, Process sends a
 * process-interval record, and Feedback builds transport feedback with received and lost packets.
 * Tests check the probes and pacer config emitted on the first process interval and how pacing
 * factors set the data and padding windows. Others cover the refusal of REMB and loss reports,
 * once-per-second loss reporting, repair of inconsistent rate bounds, when a congestion window is
 * emitted, and records left at their default times.
 */
#include "rtc/congestion/webrtc/GoogCcNetworkController.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::GoogCcFactoryConfig;
using webrtc::GoogCcNetworkControllerFactory;
using webrtc::NetworkControllerConfig;
using webrtc::NetworkControllerInterface;
using webrtc::NetworkControlUpdate;
using webrtc::PacketResult;
using webrtc::TimeDelta;
using webrtc::Timestamp;
using webrtc::TransportPacketsFeedback;

namespace
{
	const Timestamp T0 { Timestamp::Seconds(1000) };

	// A feedback-only controller, as the send-side client makes it.
	std::unique_ptr<NetworkControllerInterface> MakeController(
		const webrtc::WebRtcKeyValueConfig* config, DataRate start,
		std::optional<double> pacingFactor = std::nullopt)
	{
		GoogCcFactoryConfig factoryConfig;

		// Feedback-only is the mode in which REMB is refused, as RembIsRefusedInFeedbackOnlyMode
		// checks.
		factoryConfig.feedback_only = true;

		GoogCcNetworkControllerFactory factory(std::move(factoryConfig));
		NetworkControllerConfig controllerConfig;

		controllerConfig.constraints.at_time = T0;
		controllerConfig.constraints.starting_rate = start;
		controllerConfig.stream_based_config.pacing_factor = pacingFactor;
		controllerConfig.key_value_config = config;

		// Every test that builds a controller this way also checks the factory's 25 ms process
		// interval.
		EXPECT_EQ(factory.GetProcessInterval().ms(), 25);

		return factory.Create(controllerConfig);
	}

	NetworkControlUpdate Process(NetworkControllerInterface& controller, Timestamp at)
	{
		webrtc::ProcessInterval msg;

		msg.at_time = at;

		return controller.OnProcessInterval(msg);
	}

	// `received` packets then `lost` ones, sent 5 ms apart from `firstSend`,
	// received 50 ms after sending.
	TransportPacketsFeedback
	Feedback(Timestamp at, Timestamp firstSend, int received, int lost, int64_t& seq)
	{
		TransportPacketsFeedback report;

		report.feedback_time = at;

		// Received packets come first, then lost ones: with 10 received and 10 lost, sends run
		// from firstSend to firstSend + 95 ms and only the first ten get receive times.
		for (int i = 0; i < received + lost; ++i)
		{
			PacketResult packet;

			packet.sent_packet.send_time = firstSend + TimeDelta::Millis(5 * i);
			packet.sent_packet.size = DataSize::Bytes(1200);
			// `seq` is advanced through the reference, so successive reports in one test keep
			// unique, rising sequence numbers.
			packet.sent_packet.sequence_number = seq++;
			// Lost packets carry a plus-infinity receive time, which marks them as not received.
			packet.receive_time = i < received ? packet.sent_packet.send_time + TimeDelta::Millis(50)
																				 : Timestamp::PlusInfinity();
			report.packet_feedbacks.push_back(packet);
		}

		return report;
	}

	std::vector<int64_t> ProbeRates(const NetworkControlUpdate& update)
	{
		std::vector<int64_t> rates;

		for (const auto& probe : update.probe_cluster_configs)
		{
			rates.push_back(probe.target_data_rate.bps());
		}

		return rates;
	}
} // namespace

TEST(CongestionGoogCcNetworkController, OnlyTheFirstProcessIntervalAppliesTheInitialConfig)
{
	const KeyValueTable config;
	auto controller = MakeController(&config, DataRate::BitsPerSec(300000));

	const NetworkControlUpdate first = Process(*controller, T0);

	// The first interval starts probing at three and six times the 300 kbps start rate.
	EXPECT_EQ(ProbeRates(first), (std::vector<int64_t> { 900000, 1800000 }));
	ASSERT_TRUE(first.pacer_config);
	// 300 kbps × the default pacing factor 2.5.
	EXPECT_EQ(first.pacer_config->data_window.bytes(), 93750);
	// The window covers 1000 ms, so pacing at 750 kbps gives 750,000 / 8 = 93,750 bytes.
	EXPECT_EQ(first.pacer_config->time_window.ms(), 1000);
	EXPECT_EQ(first.pacer_config->pad_window.bytes(), 0);
	ASSERT_TRUE(first.target_rate);
	EXPECT_EQ(first.target_rate->target_rate.bps(), 300000);
	// No congestion window is set without its trial, matching the empty-value case of
	// CongestionWindowOnlyWithItsTrial.
	EXPECT_FALSE(first.congestion_window);

	// Nothing changed since: no probes, no pacer config, no target.
	const NetworkControlUpdate second = Process(*controller, T0 + TimeDelta::Millis(25));

	EXPECT_TRUE(second.probe_cluster_configs.empty());
	EXPECT_FALSE(second.pacer_config);
	EXPECT_FALSE(second.target_rate);
}

TEST(CongestionGoogCcNetworkController, DataWindowFollowsThePacingFactor)
{
	const KeyValueTable config;
	auto controller = MakeController(&config, DataRate::BitsPerSec(300000), 1.0);

	const NetworkControlUpdate first = Process(*controller, T0);

	ASSERT_TRUE(first.pacer_config);
	// A factor of 1.0 paces at the target itself: 300,000 / 8 = 37,500 bytes over the same 1000 ms
	// window, which data_rate() reads back as 300 kbps.
	EXPECT_EQ(first.pacer_config->data_window.bytes(), 37500);
	EXPECT_EQ(first.pacer_config->data_rate().bps(), 300000);

	// A new factor and a padding rate set a new pacer config.
	webrtc::StreamsConfig streams;

	streams.at_time = T0 + TimeDelta::Millis(10);
	streams.pacing_factor = 2.0;
	streams.max_padding_rate = DataRate::BitsPerSec(100000);

	const NetworkControlUpdate update = controller->OnStreamsConfig(streams);

	ASSERT_TRUE(update.pacer_config);
	// 300 kbps × 2.0 / 8 gives 75,000 bytes; the 100 kbps padding rate gives 100,000 / 8 = 12,500
	// bytes of pad window.
	EXPECT_EQ(update.pacer_config->data_window.bytes(), 75000);
	EXPECT_EQ(update.pacer_config->pad_window.bytes(), 12500);

	// The same values again change nothing.
	EXPECT_FALSE(controller->OnStreamsConfig(streams).pacer_config);
}

TEST(CongestionGoogCcNetworkController, RembIsRefusedInFeedbackOnlyMode)
{
	const KeyValueTable config;
	auto controller = MakeController(&config, DataRate::BitsPerSec(300000));

	// Runs the first interval here so its initial output does not mix with the responses checked
	// below.
	Process(*controller, T0);

	const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);
	webrtc::RemoteBitrateReport remb;

	remb.receive_time = T0;
	remb.bandwidth = DataRate::BitsPerSec(50000);

	// The report is refused with an error line, and the update it returns is empty.
	const NetworkControlUpdate update = controller->OnRemoteBitrateReport(remb);

	EXPECT_FALSE(update.target_rate);
	EXPECT_FALSE(update.pacer_config);
	EXPECT_TRUE(update.probe_cluster_configs.empty());
	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> { "Ewebrtc::GoogCcNetworkController::OnRemoteBitrateReport() | "
															 "Received REMB for packet feedback only GoogCC" });

	// Nor do RTCP round-trip times and loss reports reach the estimate.
	webrtc::TransportLossReport loss;

	loss.receive_time = T0;
	loss.packets_lost_delta = 100;
	loss.packets_received_delta = 100;
	controller->OnTransportLossReport(loss);

	// With no input reaching the estimate, the target is unchanged, so the interval emits none.
	EXPECT_FALSE(Process(*controller, T0 + TimeDelta::Millis(25)).target_rate);
}

TEST(CongestionGoogCcNetworkController, LossIsReportedAtMostOncePerSecond)
{
	const KeyValueTable config;
	// Held as the concrete GoogCcNetworkController so GetNetworkState can be called on it;
	// ownership passes to the unique_ptr on the next statement.
	auto* raw = new webrtc::GoogCcNetworkController(
		[&]
		{
			NetworkControllerConfig c;

			c.constraints.at_time = T0;
			c.constraints.starting_rate = DataRate::BitsPerSec(300000);
			c.key_value_config = &config;

			return c;
		}(),
		[]
		{
			webrtc::GoogCcConfig goog;

			goog.feedback_only = true;

			return goog;
		}());
	const std::unique_ptr<webrtc::GoogCcNetworkController> controller(raw);
	int64_t seq { 0 };

	Process(*controller, T0);

	const auto lossAt = [&](Timestamp at)
	{
		Process(*controller, at);

		return controller->GetNetworkState(at).target_rate->network_estimate.loss_rate_ratio;
	};

	// The first feedback reports: 10 of 20 lost.
	Timestamp at { T0 + TimeDelta::Millis(200) };

	controller->OnTransportPacketsFeedback(Feedback(at, T0, 10, 10, seq));
	// Loss comes back in steps of 1/255: half the packets lost, 0.5 × 255 = 127.5, reads as
	// 128/255.
	EXPECT_FLOAT_EQ(lossAt(at), 128.0f / 255.0f);

	// Within the second the counts accumulate.
	at += TimeDelta::Millis(1000);
	// This is exactly 1000 ms after the first report, not yet more than a second, so the 20
	// received packets only add to the counts and the reported ratio stays as it was.
	controller->OnTransportPacketsFeedback(Feedback(at, at - TimeDelta::Millis(150), 20, 0, seq));
	EXPECT_FLOAT_EQ(lossAt(at), 128.0f / 255.0f);

	// Just over a second later: 0 lost of 40.
	at += TimeDelta::Micros(1);
	controller->OnTransportPacketsFeedback(Feedback(at, at - TimeDelta::Millis(150), 20, 0, seq));
	// Once more than a second has passed, the first report's packets no longer count, so its ten
	// losses drop out of the ratio.
	EXPECT_FLOAT_EQ(lossAt(at), 0.0f);

	// A report of lost packets only touches no round-trip time.
	const int64_t rttBefore =
		controller->GetNetworkState(at).target_rate->network_estimate.round_trip_time.ms();

	at += TimeDelta::Millis(1100);
	// All 30 packets are lost, sent 900 ms earlier; with no receive times there is no round-trip
	// sample.
	controller->OnTransportPacketsFeedback(Feedback(at, at - TimeDelta::Millis(900), 0, 30, seq));
	Process(*controller, at);
	EXPECT_EQ(
		controller->GetNetworkState(at).target_rate->network_estimate.round_trip_time.ms(), rttBefore);
	// 30 lost out of 30, reported more than a second after the previous report, pushes the ratio
	// close to 1.
	EXPECT_GT(controller->GetNetworkState(at).target_rate->network_estimate.loss_rate_ratio, 0.9f);
}

TEST(CongestionGoogCcNetworkController, InconsistentBoundsAreRepaired)
{
	const KeyValueTable config;
	auto controller = MakeController(&config, DataRate::BitsPerSec(300000));

	Process(*controller, T0);

	webrtc::TargetRateConstraints constraints;

	constraints.at_time = T0 + TimeDelta::Millis(10);
	constraints.min_data_rate = DataRate::BitsPerSec(100000);
	constraints.max_data_rate = DataRate::BitsPerSec(50000);

	{
		const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);

		// A 50 kbps maximum below the 100 kbps minimum is logged and repaired.
		controller->OnTargetRateConstraints(constraints);

		EXPECT_EQ(
			log.sink.lines,
			std::vector<std::string> {
				"Ewebrtc::GoogCcNetworkController::ClampConstraints() | max bitrate smaller "
				"than min bitrate [max_data_rate_:50000, min_data_rate_:100000]" });
	}

	// The maximum became 100 kbps: the target settles there.
	const NetworkControlUpdate update = Process(*controller, T0 + TimeDelta::Millis(25));

	ASSERT_TRUE(update.target_rate);
	EXPECT_EQ(update.target_rate->target_rate.bps(), 100000);

	// A start below the minimum is raised to it.
	constraints.max_data_rate = DataRate::BitsPerSec(200000);
	// The 100 kbps minimum from the earlier record is kept and the 200 kbps maximum is now
	// consistent, so only the start rate is wrong.
	constraints.starting_rate = DataRate::BitsPerSec(20000);

	const CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);
	controller->OnTargetRateConstraints(constraints);

	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> {
			"Ewebrtc::GoogCcNetworkController::ClampConstraints() | start bitrate smaller "
			"than min bitrate [starting_rate_:20000, min_data_rate_:100000]" });
}

TEST(CongestionGoogCcNetworkController, CongestionWindowOnlyWithItsTrial)
{
	const struct
	{
		const char* value;
		bool window;
	} cases[] = {
		{ "", false },
		{ "QueueSize:100", true },
		// With the pushback the window goes to the pushback controller.
		{ "QueueSize:100,MinBitrate:30000", false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.value);

		// The trial is looked up by name in the table; an empty value leaves the window off.
		const KeyValueTable config { { "WebRTC-CongestionWindow", c.value } };
		auto controller = MakeController(&config, DataRate::BitsPerSec(300000));
		int64_t seq { 0 };

		Process(*controller, T0);

		// Twenty packets, all received, sent 5 ms apart from 50 ms after T0 and reported at 200
		// ms.
		const NetworkControlUpdate update = controller->OnTransportPacketsFeedback(
			Feedback(T0 + TimeDelta::Millis(200), T0 + TimeDelta::Millis(50), 20, 0, seq));

		EXPECT_EQ(update.congestion_window.has_value(), c.window);

		if (update.congestion_window)
		{
			EXPECT_GE(update.congestion_window->bytes(), 3000);
		}
	}
}

TEST(CongestionGoogCcNetworkController, RecordsWithTheirDefaultTimes)
{
	// Records left at their default time (plus infinity) must not overflow
	// the conversions to milliseconds.
	const KeyValueTable config;
	auto controller = MakeController(&config, DataRate::BitsPerSec(300000));

	Process(*controller, T0);

	webrtc::NetworkAvailability down;

	// A default-constructed record, left with its default time.
	controller->OnNetworkAvailability(down);

	webrtc::NetworkAvailability up;

	up.network_available = true;
	controller->OnNetworkAvailability(up);

	webrtc::TargetRateConstraints constraints;

	// at_time is left unset and only the start rate is given; the target follows that rate at
	// once.
	constraints.starting_rate = DataRate::BitsPerSec(500000);

	const NetworkControlUpdate update = controller->OnTargetRateConstraints(constraints);

	ASSERT_TRUE(update.target_rate);
	EXPECT_EQ(update.target_rate->target_rate.bps(), 500000);
	// The update carries the record's default plus-infinity time unchanged.
	EXPECT_TRUE(update.target_rate->at_time.IsPlusInfinity());
}
