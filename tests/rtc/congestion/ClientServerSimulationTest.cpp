#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/TransportCongestionControlClient.hpp"
#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/congestion/ClientHelpers.hpp"
#include "tests/rtc/congestion/FeedbackHelpers.hpp"
#include "tests/rtc/congestion/ServerHelpers.hpp"

// Both ends of transport-wide congestion control in memory, on the test
// clock: the sending client's media and probation packets cross a link model
// (capacity, 20 ms one way, 50-packet drop-tail queue) to the receiving
// server, whose feedback goes back serialized, parsed and 20 ms later to the
// client. The client's timer runs when it asks (about every 5 ms), the
// server's every 100 ms. The media source sends 1,200-byte packets at the
// available bitrate last reported, and answers every report with a high
// desired bitrate, as a transport with greedy consumers does.
namespace
{
	constexpr uint64_t OneWayDelayUs { 20000u };
	constexpr size_t QueuePackets { 50u };
	constexpr size_t MediaPacketBytes { 1200u };
	constexpr uint32_t DesiredBitrate { 5000000u };
	constexpr uint32_t InitialBitrate { 600000u };

	class Simulation : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		// Capacity in bps at a time in ms since the start.
		using Capacity = std::function<uint64_t(uint64_t)>;

	public:
		explicit Simulation(Capacity capacityOf)
				: capacity(std::move(capacityOf)),
					client(&this->clientListener, RTC::BweType::TRANSPORT_CC, InitialBitrate, 0u, 0u),
					server(this, RTC::BweType::TRANSPORT_CC, 1292u)
		{
			this->clientListener.sendProbes = true;
			this->clientListener.onWire =
				[this](RTC::RTP::Packet* packet, const webrtc::RtpPacketSendInfo& info)
			{
				this->probesOnWire++;
				Enqueue(info.transport_sequence_number, packet->GetLength());
			};

			this->client.TransportConnected();
			this->server.TransportConnected();
			this->client.SetDesiredBitrate(DesiredBitrate, false);
			this->clientTimerDueMs = Now() + this->client.GetProcessTimer()->GetTimeout();
		}

	public:
		// Runs until `untilMs` since the start, calling `check` every ms.
		void Run(uint64_t untilMs, const std::function<void(uint64_t atMs)>& check)
		{
			while (ElapsedMs() < untilMs)
			{
				this->clock.AdvanceMs(1u);
				DeliverToServer();
				DeliverFeedback();

				if (ElapsedMs() % 100u == 0u)
				{
					TestClock::Expire(this->server.GetFeedbackTimer(), &this->server);
				}

				RunClientTimer();
				SendMedia();
				AnswerEvents();
				check(ElapsedMs());
			}
		}

		uint32_t Available() const { return this->client.GetAvailableBitrate(); }
		const std::vector<ClientHelpers::RecordingListener::Event>& Events() const
		{
			return this->clientListener.events;
		}
		const std::vector<ClientHelpers::RecordingListener::Probe>& Probes() const
		{
			return this->clientListener.probes;
		}
		uint64_t StartMs() const { return StartAtMs; }
		size_t FeedbacksParsed() const { return this->feedbacksParsed; }
		size_t ProbesOnWire() const { return this->probesOnWire; }
		double Loss() const { return this->client.GetPacketLoss(); }

	public:
		// RTC::TransportCongestionControlServer::Listener.
		void OnTransportCongestionControlServerSendRtcpPacket(
			RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			const size_t len = packet->Serialize(RTC::RTCP::SerializationBuffer);

			this->feedbacks.push_back(
				{ Now() + OneWayDelayUs / 1000u,
					std::make_unique<FeedbackHelpers::WireFeedback>(std::vector<uint8_t>(
						RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + len)) });
		}

	private:
		struct InFlight
		{
			uint64_t arrivalUs;
			uint16_t wideSeq;
		};

		struct PendingFeedback
		{
			uint64_t atMs;
			std::unique_ptr<FeedbackHelpers::WireFeedback> feedback;
		};

	private:
		uint64_t Now() const { return this->clock.NowMs(); }
		uint64_t ElapsedMs() const { return Now() - StartAtMs; }

		void Enqueue(uint16_t wideSeq, size_t bytes)
		{
			const uint64_t nowUs = Now() * 1000u;

			while (!this->queue.empty() && this->queue.front() <= nowUs)
			{
				this->queue.pop_front();
			}

			if (this->queue.size() >= QueuePackets)
			{
				return;
			}

			const uint64_t startUs = this->queue.empty() ? nowUs : std::max(nowUs, this->queue.back());
			const uint64_t departUs = startUs + bytes * 8000000u / this->capacity(ElapsedMs());

			this->queue.push_back(departUs);
			this->inFlight.push_back({ departUs + OneWayDelayUs, wideSeq });
		}

		void DeliverToServer()
		{
			while (!this->inFlight.empty() && this->inFlight.front().arrivalUs <= Now() * 1000u)
			{
				const auto packet = ServerHelpers::RtpPacket::WithWideSeq(this->inFlight.front().wideSeq);

				this->server.IncomingPacket(Now(), packet.Get());
				this->inFlight.pop_front();
			}
		}

		void DeliverFeedback()
		{
			while (!this->feedbacks.empty() && this->feedbacks.front().atMs <= Now())
			{
				ASSERT_NE(this->feedbacks.front().feedback->Get(), nullptr);
				this->client.ReceiveRtcpTransportFeedback(this->feedbacks.front().feedback->Get());
				this->feedbacksParsed++;
				this->feedbacks.pop_front();
			}
		}

		void RunClientTimer()
		{
			while (this->clientTimerDueMs <= Now())
			{
				TestClock::Expire(this->client.GetProcessTimer(), &this->client);
				// A timer of 0 ms runs in the next loop iteration.
				this->clientTimerDueMs =
					Now() + std::max<uint64_t>(this->client.GetProcessTimer()->GetTimeout(), 1u);
			}
		}

		void SendMedia()
		{
			const uint64_t rate =
				this->client.GetAvailableBitrate() ? this->client.GetAvailableBitrate() : InitialBitrate;
			const uint64_t intervalUs = MediaPacketBytes * 8000000u / rate;
			const uint64_t nowUs = Now() * 1000u;

			if (this->nextMediaUs + intervalUs < nowUs)
			{
				this->nextMediaUs = nowUs;
			}

			for (; this->nextMediaUs <= nowUs; this->nextMediaUs += intervalUs)
			{
				auto& listener = this->clientListener;
				webrtc::RtpPacketSendInfo info;

				info.transport_sequence_number = listener.nextWideSeq++;
				info.ssrc = 0x11111111u;
				info.rtp_sequence_number = info.transport_sequence_number;
				info.has_rtp_sequence_number = true;
				info.length = MediaPacketBytes;
				info.pacing_info = this->client.GetPacingInfo();
				this->client.InsertPacket(info);
				Enqueue(info.transport_sequence_number, MediaPacketBytes);
				this->client.PacketSent(info, static_cast<int64_t>(Now()));
			}
		}

		// As a transport does on every report: keep the event period from
		// now and ask for more than the link has.
		void AnswerEvents()
		{
			if (this->clientListener.events.size() == this->answeredEvents)
			{
				return;
			}

			this->answeredEvents = this->clientListener.events.size();
			this->client.RescheduleNextAvailableBitrateEvent();
			this->client.SetDesiredBitrate(DesiredBitrate, false);
		}

	private:
		static constexpr uint64_t StartAtMs { 2000000u };

	private:
		TestClock clock { StartAtMs };
		Capacity capacity;
		ClientHelpers::RecordingListener clientListener;
		RTC::TransportCongestionControlClient client;
		RTC::TransportCongestionControlServer server;
		uint64_t clientTimerDueMs { 0u };
		uint64_t nextMediaUs { 0u };
		size_t answeredEvents { 0u };
		size_t feedbacksParsed { 0u };
		size_t probesOnWire { 0u };
		std::deque<uint64_t> queue;
		std::deque<InFlight> inFlight;
		std::deque<PendingFeedback> feedbacks;
	};

	// The gaps between consecutive events and from the start to the first.
	uint64_t LongestEventGapMs(const Simulation& simulation, uint64_t untilMs)
	{
		uint64_t previous = simulation.StartMs();
		uint64_t longest { 0u };

		for (const auto& event : simulation.Events())
		{
			longest = std::max(longest, event.atMs - previous);
			previous = event.atMs;
		}

		return std::max(longest, simulation.StartMs() + untilMs - previous);
	}

	// The client and server timers live on a loop.
	class CongestionClientServerSimulation : public LoopTest
	{
	};

} // namespace

TEST_F(CongestionClientServerSimulation, SettlesAtTheBottleneck)
{
	constexpr uint64_t C { 1500000u };
	constexpr uint64_t UntilMs { 30000u };
	Simulation simulation([](uint64_t) { return C; });
	int64_t reachedAtMs { -1 };
	uint32_t lowest { UINT32_MAX };
	uint32_t highest { 0u };

	simulation.Run(
		UntilMs,
		[&](uint64_t atMs)
		{
			if (reachedAtMs < 0 && simulation.Available() >= C * 7u / 10u)
			{
				reachedAtMs = static_cast<int64_t>(atMs);
			}

			if (atMs >= 5000u)
			{
				lowest = std::min(lowest, simulation.Available());
				highest = std::max(highest, simulation.Available());
			}
		});

	EXPECT_GE(reachedAtMs, 0);
	EXPECT_LE(reachedAtMs, 3000);
	EXPECT_GE(lowest, C / 2u);
	EXPECT_LE(highest, C * 12u / 10u);

	// Feedback came every 100 ms, every one parsed.
	EXPECT_GE(simulation.FeedbacksParsed(), UntilMs / 100u - 2u);
	// The available bitrate was reported at least once a second.
	EXPECT_LE(LongestEventGapMs(simulation, UntilMs), 1005u);

	// Probation packets went out in the first second, in probe clusters.
	ASSERT_FALSE(simulation.Probes().empty());
	EXPECT_LT(simulation.Probes().front().atMs - simulation.StartMs(), 1000u);
	EXPECT_GE(simulation.Probes().front().pacingInfo.probe_cluster_id, 1);
	EXPECT_EQ(simulation.ProbesOnWire(), simulation.Probes().size());
}

TEST_F(CongestionClientServerSimulation, FollowsACapacityDrop)
{
	constexpr uint64_t DropAtMs { 15000u };
	Simulation simulation([](uint64_t atMs) { return atMs < DropAtMs ? 2000000u : 800000u; });
	int64_t belowAtMs { -1 };
	uint32_t highestAfter { 0u };

	simulation.Run(
		DropAtMs + 10000u,
		[&](uint64_t atMs)
		{
			if (atMs > DropAtMs && belowAtMs < 0 && simulation.Available() < 960000u)
			{
				belowAtMs = static_cast<int64_t>(atMs);
			}

			if (atMs >= DropAtMs + 5000u)
			{
				highestAfter = std::max(highestAfter, simulation.Available());
			}
		});

	EXPECT_GE(belowAtMs, 0);
	EXPECT_LE(belowAtMs - static_cast<int64_t>(DropAtMs), 2000);
	EXPECT_LE(highestAfter, 960000u);
	EXPECT_LE(LongestEventGapMs(simulation, DropAtMs + 10000u), 1005u);
}
