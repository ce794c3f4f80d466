// The GoogCC controller's intake of one 50-packet transport-wide feedback,
// against building the same report and sorting it by receive time (a view
// the controller itself takes).

#include <memory>

#include <benchmark/benchmark.h>

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace
{
	using webrtc::DataSize;
	using webrtc::TimeDelta;
	using webrtc::Timestamp;

	constexpr int PacketsPerFeedback { 50 };

	// Packets of a steady 1 Mbps flow: 1,200 bytes every 10 ms, received 40 ms
	// later with a little jitter; the report arrives 20 ms after the last one.
	class FeedbackSource
	{
	public:
		const webrtc::TransportPacketsFeedback& Next()
		{
			this->report.packet_feedbacks.clear();

			for (int i = 0; i < PacketsPerFeedback; ++i)
			{
				webrtc::PacketResult packet;

				packet.sent_packet.send_time = this->sendTime;
				packet.sent_packet.size = DataSize::Bytes(1200);
				packet.sent_packet.sequence_number = this->sequence++;
				packet.receive_time =
					this->sendTime + TimeDelta::Micros(40000 + (this->sequence % 7) * 300);
				this->report.packet_feedbacks.push_back(packet);
				this->sendTime += TimeDelta::Millis(10);
			}

			this->report.feedback_time =
				this->report.packet_feedbacks.back().receive_time + TimeDelta::Millis(20);

			return this->report;
		}

	private:
		webrtc::TransportPacketsFeedback report;
		Timestamp sendTime { Timestamp::Seconds(1000) };
		int64_t sequence { 0 };
	};

	void BaselineBuildAndSortReport(benchmark::State& state)
	{
		FeedbackSource source;

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(source.Next().SortedByReceiveTime());
		}
	}

	void ControllerFeedbackIntake(benchmark::State& state)
	{
		// The worker's default trial text.
		webrtc::field_trial::InitFieldTrialsFromString("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");

		const webrtc::FieldTrialBasedConfig config;
		webrtc::GoogCcFactoryConfig factoryConfig;

		factoryConfig.feedback_only = true;

		webrtc::GoogCcNetworkControllerFactory factory(std::move(factoryConfig));
		webrtc::NetworkControllerConfig controllerConfig;

		controllerConfig.constraints.at_time = Timestamp::Seconds(1000);
		controllerConfig.constraints.starting_rate = webrtc::DataRate::BitsPerSec(1000000);
		controllerConfig.key_value_config = &config;

		const auto controller = factory.Create(controllerConfig);
		webrtc::ProcessInterval process;

		process.at_time = controllerConfig.constraints.at_time;
		controller->OnProcessInterval(process);

		FeedbackSource source;

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(controller->OnTransportPacketsFeedback(source.Next()));
		}
	}
} // namespace

BENCHMARK(BaselineBuildAndSortReport);
BENCHMARK(ControllerFeedbackIntake);
