/*
 * Runs the GoogCC controller in a closed loop in 1 ms steps. Simulation sends media at the last
 * target, plus the probe bursts the controller asks for, and passes each packet through Bottleneck
 * to get its arrival time or a drop. Each packet stays in inFlight until DeliverFeedback reports
 * it, and every controller update goes back through Apply. The tests check convergence to a fixed
 * capacity, the fall after a capacity drop, and that random loss holds the target. Loss is drawn
 * from a fixed-seed engine, so every run is repeatable.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/GoogCcNetworkController.hpp"
#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

// A closed loop at the level of the network-control records: an application
// sends 1,200-byte packets at the controller's last target through a
// bottleneck (capacity, 20 ms one-way delay, 50-packet drop-tail queue);
// feedback arrives every 100 ms, the process interval runs every 25 ms, and
// probe clusters go out as bursts tagged with their pacing information.
namespace
{
	using webrtc::DataRate;
	using webrtc::DataSize;
	using webrtc::NetworkControlUpdate;
	using webrtc::PacedPacketInfo;
	using webrtc::PacketResult;
	using webrtc::TimeDelta;
	using webrtc::Timestamp;

	constexpr int64_t PacketBytes { 1200 };
	constexpr int64_t ProbePacketBytes { 500 };
	constexpr int64_t OneWayDelayUs { 20000 };
	constexpr size_t QueuePackets { 50u };

	class Simulation
	{
	public:
		// Capacity in bps at a time in µs since the start.
		using Capacity = std::function<int64_t(int64_t)>;

	public:
		// The controller gets `trials` as its key-value config, a table owned by this object.
		Simulation(Capacity capacityOf, double loss) : capacity(std::move(capacityOf)), lossRate(loss)
		{
			webrtc::GoogCcFactoryConfig factoryConfig;

			factoryConfig.feedback_only = true;

			webrtc::GoogCcNetworkControllerFactory factory(std::move(factoryConfig));
			webrtc::NetworkControllerConfig config;

			config.constraints.at_time = Now();
			config.constraints.starting_rate = DataRate::BitsPerSec(300000);
			config.key_value_config = &this->trials;

			this->controller = factory.Create(config);
		}

	public:
		// Runs until `untilMs` since the start, calling `check` every 25 ms.
		void Run(int64_t untilMs, const std::function<void(int64_t nowMs, DataRate target)>& check)
		{
			// Each 1 ms step first sends what is due, then delivers feedback every 100 ms and runs
			// a process interval every 25 ms, calling `check` right after that interval with the
			// target it set, in ms since the start.
			for (; this->nowUs <= untilMs * 1000; this->nowUs += 1000)
			{
				SendDue();

				if (this->nowUs % 100000 == 0)
				{
					DeliverFeedback();
				}

				if (this->nowUs % 25000 == 0)
				{
					webrtc::ProcessInterval msg;

					msg.at_time = Now();
					Apply(this->controller->OnProcessInterval(msg));
					check(this->nowUs / 1000, this->target);
				}
			}
		}

	private:
		struct Sent
		{
			PacketResult result;
			// When the receiver has it; plus infinity when dropped.
			int64_t arrivalUs;
		};

		struct ProbeBurst
		{
			PacedPacketInfo info;
			int64_t nextUs;
			int64_t intervalUs;
			int remaining;
		};

	private:
		Timestamp Now() const { return Timestamp::Micros(Start + this->nowUs); }

		void Apply(const NetworkControlUpdate& update)
		{
			if (update.target_rate)
			{
				const DataRate rate = update.target_rate->target_rate;

				ASSERT_TRUE(rate.IsFinite());
				ASSERT_FALSE(std::isnan(update.target_rate->network_estimate.loss_rate_ratio));
				this->target = rate;
			}

			for (const auto& probe : update.probe_cluster_configs)
			{
				const int64_t bps = probe.target_data_rate.bps();
				// The bytes a cluster must carry, bps × ms / 8000: for example, 900 kbps over 15
				// ms is 1,687 bytes.
				const int64_t minBytes = bps * probe.target_duration.ms() / 8000;
				PacedPacketInfo info(probe.id, probe.target_probe_count, static_cast<int32_t>(minBytes));

				info.send_bitrate_bps = static_cast<int32_t>(bps);

				// Uses the requested probe count or enough 500-byte packets for those bytes,
				// whichever is more: 1,687 bytes round up to 4 packets.
				const int packets = std::max<int>(
					probe.target_probe_count,
					static_cast<int>((minBytes + ProbePacketBytes - 1) / ProbePacketBytes));

				// Clusters go out one after the other, as the prober sends them.
				const int64_t startUs = this->probes.empty()
																	? this->nowUs
																	: this->probes.back().nextUs + this->probes.back().intervalUs *
																																	 this->probes.back().remaining;

				// Packets of a burst go 500 × 8,000,000 / bps µs apart, about 4,444 µs at 900
				// kbps, which sends the burst at the cluster's rate.
				this->probes.push_back({ info, startUs, ProbePacketBytes * 8000000 / bps, packets });
			}
		}

		void SendDue()
		{
			// At the 300 kbps start, media packets go 1,200 × 8,000,000 / 300,000 = 32,000 µs
			// apart; the 1 bps floor keeps a zero target from dividing by zero.
			const int64_t mediaIntervalUs =
				PacketBytes * 8000000 / std::max<int64_t>(this->target.bps(), 1);

			// A schedule lagging more than one interval behind is moved to now, so no backlog of
			// media goes out in a single step.
			if (this->nextMediaUs < this->nowUs - mediaIntervalUs)
			{
				this->nextMediaUs = this->nowUs;
			}

			while (this->nextMediaUs <= this->nowUs)
			{
				Send(this->nextMediaUs, PacketBytes, PacedPacketInfo());
				this->nextMediaUs += mediaIntervalUs;
			}

			// Only the front burst sends; it is popped after its last packet, which lets the next
			// burst start.
			while (!this->probes.empty() && this->probes.front().nextUs <= this->nowUs)
			{
				ProbeBurst& burst = this->probes.front();

				Send(burst.nextUs, ProbePacketBytes, burst.info);
				burst.nextUs += burst.intervalUs;

				if (--burst.remaining == 0)
				{
					this->probes.pop_front();
				}
			}
		}

		void Send(int64_t atUs, int64_t bytes, const PacedPacketInfo& info)
		{
			Sent sent;

			sent.result.sent_packet.send_time = Timestamp::Micros(Start + atUs);
			sent.result.sent_packet.size = DataSize::Bytes(bytes);
			sent.result.sent_packet.pacing_info = info;
			sent.result.sent_packet.sequence_number = this->nextSequence++;
			sent.arrivalUs = Bottleneck(atUs, bytes);

			// Each packet is reported to the controller as sent, and any update this causes is
			// applied at once.
			Apply(this->controller->OnSentPacket(sent.result.sent_packet));
			this->inFlight.push_back(sent);
		}

		// When the packet reaches the receiver, or -1 when it is lost.
		int64_t Bottleneck(int64_t atUs, int64_t bytes)
		{
			// `queue` holds the departure times of packets still in the bottleneck; those gone by
			// `atUs` are removed before the new packet is placed.
			while (!this->queue.empty() && this->queue.front() <= atUs)
			{
				this->queue.pop_front();
			}

			// A full 50-packet queue drops the packet; otherwise a random loss may still drop it.
			if (this->queue.size() >= QueuePackets || Lose())
			{
				return -1;
			}

			const int64_t startUs = this->queue.empty() ? atUs : std::max(atUs, this->queue.back());
			// Service starts when the packet arrives or when the one ahead leaves, whichever is
			// later; 1,200 bytes at 1 Mbps take 9,600 µs.
			const int64_t departUs = startUs + bytes * 8000000 / this->capacity(atUs);

			this->queue.push_back(departUs);

			return departUs + OneWayDelayUs;
		}

		// The receiver reports every packet up to the newest one it got by 20 ms
		// ago (the feedback's own trip); missing ones before it as lost.
		void DeliverFeedback()
		{
			// Feedback takes the same 20 ms to come back, so only arrivals up to then can be
			// reported.
			const int64_t receivedByUs = this->nowUs - OneWayDelayUs;
			size_t reported { 0u };

			for (size_t i = 0; i < this->inFlight.size(); ++i)
			{
				const int64_t arrival = this->inFlight[i].arrivalUs;

				// Dropped packets have arrival -1 and never count, so `reported` ends one past the
				// newest packet that has arrived.
				if (arrival >= 0 && arrival <= receivedByUs)
				{
					reported = i + 1;
				}
			}

			// If nothing has arrived yet, no report is sent and the packets stay in flight for the
			// next round.
			if (reported == 0u)
			{
				return;
			}

			webrtc::TransportPacketsFeedback report;

			report.feedback_time = Now();

			for (size_t i = 0; i < reported; ++i)
			{
				PacketResult result = this->inFlight[i].result;
				const int64_t arrival = this->inFlight[i].arrivalUs;

				// Packets before the newest arrival that have no arrival by then are the dropped
				// ones, reported with plus-infinity receive times.
				result.receive_time = arrival >= 0 && arrival <= receivedByUs
																? Timestamp::Micros(Start + arrival)
																: Timestamp::PlusInfinity();
				report.packet_feedbacks.push_back(result);
			}

			// Reported packets leave inFlight, so each packet is reported once.
			this->inFlight.erase(
				this->inFlight.begin(), this->inFlight.begin() + static_cast<std::ptrdiff_t>(reported));
			Apply(this->controller->OnTransportPacketsFeedback(report));
		}

		bool Lose()
		{
			// With no loss configured, the engine is never drawn from.
			return this->lossRate > 0.0 && std::bernoulli_distribution(this->lossRate)(this->engine);
		}

	private:
		// Offset in µs added to every time, so the simulation runs from 1,000 s on.
		static constexpr int64_t Start { 1000000000 };

	private:
		Capacity capacity;
		std::mt19937 engine { 7u };
		double lossRate;
		// Declared before `controller`, so the table the controller was given is destroyed after
		// the controller.
		KeyValueTable trials { { "WebRTC-Bwe-AlrLimitedBackoff", "Enabled" } };
		std::unique_ptr<webrtc::NetworkControllerInterface> controller;
		int64_t nowUs { 0 };
		DataRate target { DataRate::BitsPerSec(300000) };
		int64_t nextMediaUs { 0 };
		int64_t nextSequence { 0 };
		std::deque<ProbeBurst> probes;
		std::deque<int64_t> queue;
		std::deque<Sent> inFlight;
	};
} // namespace

TEST(CongestionGoogCcSimulation, ConvergesToTheBottleneck)
{
	constexpr int64_t C { 1000000 };
	Simulation simulation([](int64_t) { return C; }, 0.0);
	int64_t reachedAtMs { -1 };
	DataRate lowest { DataRate::PlusInfinity() };
	DataRate highest { DataRate::Zero() };

	simulation.Run(
		30000,
		[&](int64_t nowMs, DataRate target)
		{
			// Records the first interval at 70 % of the 1 Mbps capacity; from 5 s on, the target's
			// spread is tracked.
			if (reachedAtMs < 0 && target.bps() >= C * 7 / 10)
			{
				reachedAtMs = nowMs;
			}

			if (nowMs >= 5000)
			{
				lowest = std::min(lowest, target);
				highest = std::max(highest, target);
			}
		});

	EXPECT_GE(reachedAtMs, 0);
	EXPECT_LE(reachedAtMs, 3000);
	EXPECT_GE(lowest.bps(), C / 2);
	EXPECT_LE(highest.bps(), C * 12 / 10);
}

TEST(CongestionGoogCcSimulation, FollowsACapacityDrop)
{
	constexpr int64_t DropAtMs { 15000 };
	Simulation simulation(
		[](int64_t atUs) { return atUs < DropAtMs * 1000 ? int64_t { 1000000 } : int64_t { 500000 }; },
		0.0);
	int64_t belowAtMs { -1 };

	simulation.Run(
		DropAtMs + 5000,
		[&](int64_t nowMs, DataRate target)
		{
			// Catches the first interval after the drop with a target below 600 kbps, which is 20
			// % above the new 500 kbps capacity.
			if (nowMs > DropAtMs && belowAtMs < 0 && target.bps() < 600000)
			{
				belowAtMs = nowMs;
			}
		});

	EXPECT_GE(belowAtMs, 0);
	EXPECT_LE(belowAtMs - DropAtMs, 2000);
}

TEST(CongestionGoogCcSimulation, RandomLossStopsTheRise)
{
	// Ample capacity and 5 % loss: the loss rule holds the target, so after
	// the start probes it no longer grows.
	Simulation simulation([](int64_t) { return int64_t { 50000000 }; }, 0.05);
	DataRate atFiveSeconds;
	DataRate highestAfter;

	simulation.Run(
		30000,
		[&](int64_t nowMs, DataRate target)
		{
			// The target at the 5 s interval is the reference every later interval is compared
			// against.
			if (nowMs == 5000)
			{
				atFiveSeconds = target;
			}
			if (nowMs > 5000)
			{
				highestAfter = std::max(highestAfter, target);
			}
		});

	EXPECT_GT(atFiveSeconds.bps(), 0);
	EXPECT_LE(highestAfter, atFiveSeconds);
}
