// Producer::ReceiveRtpPacket per 1,200-byte VP8 delta frame carrying a MID, an
// abs-send-time and a video orientation: stream lookup, the receive stream's
// accounting and the rewrite to the consumable form (mapped payload type and
// SSRC, a new extension block with the MID slot and the send-side slots).
// Baseline: the work around it in the same loop, copying the received bytes
// into the receive buffer and parsing them.

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "worker/utils/BigEndian.hpp"

namespace
{
	constexpr size_t PacketLength { 1200u };
	constexpr size_t BufferLength { 1500u };

	// The channel of a host that reads nothing and drops what it is sent (the
	// producer's score event).
	ChannelReadFreeCallback ReadNothing(
		uint8_t** /*message*/, uint32_t* /*messageLen*/, size_t* /*messageCtx*/, const void* /*handle*/,
		void* /*ctx*/)
	{
		return nullptr;
	}

	void DropFrame(const uint8_t* /*frame*/, uint32_t /*frameLen*/, void* /*ctx*/) {}

	// What arrives: SSRC 1111, payload type 101, one-byte extensions MID (1),
	// abs-send-time (2) and video orientation (3), then a VP8 delta frame.
	std::vector<uint8_t> receivedBytes()
	{
		std::vector<uint8_t> bytes(PacketLength, 0xAA);
		const uint8_t header[] = { 0x90, 101u, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
															 0x57,
															 // Three words of elements, the last padding.
															 0xBE, 0xDE, 0x00, 0x03, 0x10, 'v', 0x22, 0x01, 0x02, 0x03, 0x30,
															 0x01, 0x00, 0x00, 0x00, 0x00,
															 // VP8 descriptor: start of partition 0, a delta frame.
															 0x10, 0x01 };

		std::memcpy(bytes.data(), header, sizeof(header));

		return bytes;
	}

	struct Setup
	{
		Setup()
				: channel(ReadNothing, nullptr, DropFrame, nullptr),
					shared(
						std::make_unique<ChannelMessageRegistrator>(),
						std::make_unique<Channel::ChannelNotifier>(&this->channel)),
					bytes(receivedBytes()), buffer(BufferLength)
		{
			auto description = ProducerHelpers::Vp8Video();

			description.headerExtensions = { { ProducerHelpers::Uri::MID, 1u },
																			 { ProducerHelpers::Uri::ABS_SEND_TIME, 2u },
																			 { ProducerHelpers::Uri::VIDEO_ORIENTATION, 3u } };
			this->producer = ProducerHelpers::Make(&this->shared, "p1", description, &this->listener);
			this->ids = this->producer->GetRtpHeaderExtensionIds();
		}

		~Setup()
		{
			this->producer.reset();
			this->channel.Close();
		}

		// The next received packet, parsed in the receive buffer.
		RTC::RTP::Packet* Next()
		{
			++this->seq;

			Utils::BigEndian::Write16(this->bytes.data(), 2, this->seq);
			Utils::BigEndian::Write32(this->bytes.data(), 4, this->seq * 3000u);
			std::memcpy(this->buffer.data(), this->bytes.data(), PacketLength);

			auto* packet = RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, BufferLength);

			packet->AssignExtensionIds(this->ids);

			return packet;
		}

		const Bench::Loop loop;
		Channel::ChannelSocket channel;
		RTC::Shared shared;
		ProducerHelpers::NullListener listener;
		std::unique_ptr<RTC::Producer> producer;
		RTC::RTP::HeaderExtensionIds ids;
		std::vector<uint8_t> bytes;
		std::vector<uint8_t> buffer;
		uint16_t seq { 0u };
	};

	void BaselineCopyAndParse(benchmark::State& state)
	{
		Setup setup;
		const Bench::Counters counters;

		for (auto _ : state)
		{
			std::unique_ptr<RTC::RTP::Packet> packet(setup.Next());

			benchmark::DoNotOptimize(packet->GetSsrc());
		}

		counters.Report(state, state.iterations());
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}

	void ProducerReceiveRtpPacket(benchmark::State& state)
	{
		Setup setup;

		// The stream exists before the measured loop.
		{
			std::unique_ptr<RTC::RTP::Packet> first(setup.Next());

			setup.producer->ReceiveRtpPacket(first.get());
		}

		const Bench::Counters counters;

		for (auto _ : state)
		{
			std::unique_ptr<RTC::RTP::Packet> packet(setup.Next());

			benchmark::DoNotOptimize(setup.producer->ReceiveRtpPacket(packet.get()));
		}

		counters.Report(state, state.iterations());
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}
} // namespace

BENCHMARK(BaselineCopyAndParse);
BENCHMARK(ProducerReceiveRtpPacket);
