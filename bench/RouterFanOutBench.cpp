// One producer's packet fanned out by the router to 1, 4 and 16 consumers
// that all keep it for retransmission, against the bare work the router
// orders: the same consumers called in a loop with one shared holder. The
// difference is the router's own cost per packet (its two lookups, the MID
// rewrite and the same-packet check).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "channel/ChannelMessageRegistrator.hpp"
#include "channel/ChannelNotifier.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/Consumer.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SharedPacket.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"

namespace
{
	constexpr size_t PacketLength { 1200 };

	// Keeps the last packet as a retransmission buffer would.
	class StoringConsumer : public RTC::Consumer
	{
	public:
		explicit StoringConsumer(const std::string& consumerId)
				: RTC::Consumer(consumerId, "p1", RTC::RtpParameters())
		{
		}

		void TransportConnected() override {}
		void TransportDisconnected() override {}
		void ProducerPaused() override {}
		void ProducerResumed() override {}
		void ProducerClosed() override {}
		void ProducerRtpStreamScores(const std::vector<uint8_t>* /*scores*/) override {}
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* /*stream*/, uint32_t /*ssrc*/) override {}
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* /*stream*/, uint32_t /*ssrc*/) override {}
		void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* /*stream*/, uint8_t /*score*/, uint8_t /*previous*/) override
		{
		}
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*stream*/, bool /*first*/) override {}
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) override
		{
			if (!sharedPacket.HasPacket())
			{
				sharedPacket.Assign(packet);
			}

			this->kept = sharedPacket;
		}
		void NeedWorstRemoteFractionLost(uint32_t /*ssrc*/, uint8_t& /*worst*/) override {}

	private:
		RTC::RTP::SharedPacket kept;
	};

	struct Setup
	{
		explicit Setup(int64_t consumerCount)
				: shared(
						std::make_unique<ChannelMessageRegistrator>(),
						std::make_unique<Channel::ChannelNotifier>(nullptr)),
					router(&this->shared, "r1", nullptr),
					producer(ProducerHelpers::Make(
						&this->shared, "p1", ProducerHelpers::Vp8Video(), &this->producerListener)),
					buffer(PacketLength, 0xAB)
		{
			this->buffer[0] = 0x80;
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer.data(), this->buffer.size()));
			this->router.OnTransportNewProducer(nullptr, this->producer.get());

			for (int64_t i = 0; i < consumerCount; ++i)
			{
				this->consumers.push_back(std::make_unique<StoringConsumer>("c" + std::to_string(i)));
				this->router.OnTransportNewConsumer(nullptr, this->consumers.back().get(), "p1");
			}
		}

		RTC::Shared shared;
		RTC::Router router;
		ProducerHelpers::NullListener producerListener;
		std::unique_ptr<RTC::Producer> producer;
		std::vector<std::unique_ptr<StoringConsumer>> consumers;
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	void BaselineConsumersInALoop(benchmark::State& state)
	{
		Setup setup(state.range(0));

		for (auto _ : state)
		{
			RTC::RTP::SharedPacket sharedPacket;

			for (auto& consumer : setup.consumers)
			{
				consumer->SendRtpPacket(setup.packet.get(), sharedPacket);
			}

			benchmark::DoNotOptimize(sharedPacket.GetPacket());
		}
	}

	void RouterFanOut(benchmark::State& state)
	{
		Setup setup(state.range(0));

		for (auto _ : state)
		{
			setup.router.OnTransportProducerRtpPacketReceived(
				nullptr, setup.producer.get(), setup.packet.get());
		}
	}
} // namespace

BENCHMARK(BaselineConsumersInALoop)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(RouterFanOut)->Arg(1)->Arg(4)->Arg(16);
