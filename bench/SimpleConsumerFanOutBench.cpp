// One producer packet (1,200 bytes of VP8 in the consumable form) fanned out
// by the router to 1, 10 and 100 simple consumers of a direct transport:
// each consumer rewrites SSRC and sequence number, its send stream keeps the
// packet for NACKs (one stored copy per fan-out), the transport stamps
// abs-send-time and emits the packet as a notification on a callback-mode
// channel whose write callback discards it, so no I/O is measured. Reported
// per output packet ("out/pkt"), beside the baseline of one memcpy of the same
// bytes per output packet.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FBS/directTransport_generated.h"

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "channel/ChannelMessageRegistrator.hpp"
#include "channel/ChannelNotifier.hpp"
#include "channel/ChannelRequest.hpp"
#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/transports/DirectTransport.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"

namespace
{
	constexpr size_t PacketLength { 1200u };
	// The producer's mapped payload type and SSRC (ProducerHelpers::Vp8Video).
	constexpr uint8_t MappedPayloadType { 111u };
	constexpr uint32_t MappedSsrc { 5555u };

	ChannelReadFreeCallback ReadNothing(
		uint8_t** /*message*/, uint32_t* /*messageLen*/, size_t* /*messageCtx*/, const void* /*handle*/,
		void* /*ctx*/)
	{
		return nullptr;
	}

	void Discard(const uint8_t* frame, uint32_t frameLen, void* /*ctx*/)
	{
		benchmark::DoNotOptimize(frame);
		benchmark::DoNotOptimize(frameLen);
	}

	struct Setup
	{
		explicit Setup(int64_t consumerCount)
				: channel(ReadNothing, nullptr, Discard, nullptr),
					shared(
						std::make_unique<ChannelMessageRegistrator>(),
						std::make_unique<Channel::ChannelNotifier>(&this->channel)),
					router(&this->shared, "r1", nullptr),
					producer(ProducerHelpers::Make(
						&this->shared, "p1", ProducerHelpers::Vp8Video(), &this->producerListener)),
					buffer(PacketLength + 100u, 0u)
		{
			flatbuffers::FlatBufferBuilder options;
			FBS::Transport::OptionsBuilder base(options);

			base.add_direct(true);

			const auto baseOffset = base.Finish();

			options.Finish(FBS::DirectTransport::CreateDirectTransportOptions(options, baseOffset));

			this->transport = std::make_unique<RTC::DirectTransport>(
				&this->shared, "t1", &this->router,
				flatbuffers::GetRoot<FBS::DirectTransport::DirectTransportOptions>(
					options.GetBufferPointer()));

			this->router.OnTransportNewProducer(nullptr, this->producer.get());

			// The producer's stream exists before the consumers join it.
			ReceiveOnProducer();

			for (int64_t i = 0; i < consumerCount; ++i)
			{
				Consume("c" + std::to_string(i));
			}

			BuildPacket();
		}

		~Setup()
		{
			this->transport->CloseProducersAndConsumers();
			this->transport.reset();
			this->router.OnTransportProducerClosed(nullptr, this->producer.get());
			this->producer.reset();
			this->channel.Close();
		}

		// A key frame of the producer's own SSRC and payload type.
		void ReceiveOnProducer()
		{
			std::vector<uint8_t> bytes(PacketLength + 100u, 0u);
			const uint8_t header[] = { 0x80, 101, 0, 1, 0, 0, 0, 1, 0, 0, 0x04, 0x57 };

			std::memcpy(bytes.data(), header, sizeof(header));
			bytes[12] = 0x10;
			bytes[13] = 0x00;

			std::unique_ptr<RTC::RTP::Packet> received(
				RTC::RTP::Packet::Parse(bytes.data(), 100u, bytes.size()));

			this->producer->ReceiveRtpPacket(received.get());
		}

		void Consume(const std::string& consumerId)
		{
			auto options = ConsumeRequests::Vp8();

			options.consumerId = consumerId;
			options.payloadType = MappedPayloadType;
			options.consumableSsrcs = { MappedSsrc };
			options.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::ABS_SEND_TIME,
																		 4u } };

			flatbuffers::FlatBufferBuilder builder;
			const auto body = ConsumeRequests::Write(builder, options);
			const auto handlerId = builder.CreateString("t1");
			const auto request = FBS::Request::CreateRequest(
				builder, 1u, FBS::Request::Method::TRANSPORT_CONSUME, handlerId,
				FBS::Request::Body::Transport_ConsumeRequest, body.Union());

			builder.Finish(request);

			Channel::ChannelRequest channelRequest(
				&this->channel, flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer()));

			this->transport->HandleRequest(&channelRequest);
		}

		// The consumable form: mapped payload type and SSRC, abs-send-time at
		// id 4, a VP8 key frame first and delta frames after it.
		void BuildPacket()
		{
			const uint8_t header[] = { 0x90,
																 MappedPayloadType,
																 0,
																 0,
																 0,
																 0,
																 0,
																 0,
																 static_cast<uint8_t>(MappedSsrc >> 24),
																 static_cast<uint8_t>(MappedSsrc >> 16),
																 static_cast<uint8_t>(MappedSsrc >> 8),
																 static_cast<uint8_t>(MappedSsrc),
																 0xBE,
																 0xDE,
																 0x00,
																 0x01,
																 0x42,
																 0x00,
																 0x00,
																 0x00 };

			std::memcpy(this->buffer.data(), header, sizeof(header));
			this->buffer[sizeof(header)] = 0x10;
			this->buffer[sizeof(header) + 1u] = 0x00;
			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, this->buffer.size()));

			RTC::RTP::HeaderExtensionIds ids;

			ids.absSendTime = 4u;
			this->packet->AssignExtensionIds(ids);
			RTC::RTP::Codecs::VP8::ProcessRtpPacket(this->packet.get());

			// The key frame starts every consumer.
			FanOut();

			this->buffer[sizeof(header) + 1u] = 0x01;
			RTC::RTP::Codecs::VP8::ProcessRtpPacket(this->packet.get());
		}

		void FanOut()
		{
			// Timestamps keep growing across the sequence wrap, as a sender's do.
			++this->seq;
			this->timestamp += 3000u;
			this->packet->SetSequenceNumber(this->seq);
			this->packet->SetTimestamp(this->timestamp);
			this->router.OnTransportProducerRtpPacketReceived(
				this->transport.get(), this->producer.get(), this->packet.get());
		}

		Bench::Loop loop;
		Channel::ChannelSocket channel;
		RTC::Shared shared;
		RTC::Router router;
		ProducerHelpers::NullListener producerListener;
		std::unique_ptr<RTC::Producer> producer;
		std::unique_ptr<RTC::DirectTransport> transport;
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
		uint16_t seq { 0u };
		uint32_t timestamp { 0u };
	};

	void SetPerPacket(benchmark::State& state, int64_t consumers)
	{
		const auto packets = static_cast<double>(state.iterations() * consumers);

		state.SetItemsProcessed(state.iterations() * consumers);
		state.counters["out/pkt"] =
			benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}

	void BaselineMemcpyPerOutputPacket(benchmark::State& state)
	{
		const int64_t consumers = state.range(0);
		std::vector<uint8_t> source(PacketLength, 0xAB);
		std::vector<uint8_t> destination(PacketLength);

		for (auto _ : state)
		{
			for (int64_t i = 0; i < consumers; ++i)
			{
				std::memcpy(destination.data(), source.data(), PacketLength);
				benchmark::ClobberMemory();
			}
		}

		SetPerPacket(state, consumers);
	}

	void SimpleConsumerFanOut(benchmark::State& state)
	{
		const int64_t consumers = state.range(0);
		Setup setup(consumers);
		const Bench::Counters counters;

		for (auto _ : state)
		{
			setup.FanOut();
		}

		SetPerPacket(state, consumers);
		counters.Report(state, static_cast<uint64_t>(state.iterations() * consumers));
	}
} // namespace

BENCHMARK(BaselineMemcpyPerOutputPacket)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(SimpleConsumerFanOut)->Arg(1)->Arg(10)->Arg(100);
