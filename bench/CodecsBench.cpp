// Per-consumer cost of a VP8 packet over a stream of 32,768 pictures with
// three temporal layers, for 1 and 4 consumers: a send (process, which
// rewrites picture id and TL0PICIDX, then restore), and a send whose packet
// is stored and later retransmitted (process, the encoder kept with the
// stored copy, restore, then encode with it and restore again). And
// dependency-descriptor parsing of a 3-byte element and of one that carries
// an L3T3 template structure. Baselines: a memcpy of the same packet, and of
// the same element bytes.

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/codecs/DependencyDescriptor.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "worker/utils/BitStream.hpp"

namespace
{
	using VP8 = RTC::RTP::Codecs::VP8;
	using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;

	// One picture per packet: temporal pattern 0 2 1 2, a 15-bit picture id
	// counting through its whole range so that it wraps.
	constexpr size_t Pictures { 32768 };
	constexpr size_t PayloadLength { 1000 };

	struct Stream
	{
		Stream()
		{
			static constexpr uint8_t pattern[4] = { 0, 2, 1, 2 };

			this->buffers.resize(Pictures);

			for (size_t i { 0u }; i < Pictures; ++i)
			{
				auto& buffer = this->buffers[i];
				const uint8_t tid = pattern[i % 4u];

				buffer.assign(12u + PayloadLength + 64u, 0xAA);
				buffer[0] = 0x80;
				buffer[1] = 96;

				uint8_t* payload = buffer.data() + 12;

				payload[0] = 0x90;
				payload[1] = 0xE0;
				payload[2] = static_cast<uint8_t>(0x80 | (i >> 8));
				payload[3] = static_cast<uint8_t>(i);
				payload[4] = static_cast<uint8_t>(i / 4u);
				payload[5] = static_cast<uint8_t>(tid << 6 | 0x20);
				payload[6] = 0x11;

				this->packets.emplace_back(
					RTC::RTP::Packet::Parse(buffer.data(), 12u + PayloadLength, buffer.size()));
				VP8::ProcessRtpPacket(this->packets.back().get());
			}
		}

		std::vector<std::vector<uint8_t>> buffers;
		std::vector<std::unique_ptr<RTC::RTP::Packet>> packets;
	};

	Stream& GetStream()
	{
		static Stream stream;

		return stream;
	}

	void BaselinePacketMemcpy(benchmark::State& state)
	{
		auto& stream = GetStream();
		std::vector<uint8_t> copy(12u + PayloadLength);
		size_t i { 0u };

		for (auto _ : state)
		{
			const auto& packet = *stream.packets[i++ % Pictures];

			std::memcpy(copy.data(), packet.GetBuffer(), packet.GetLength());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}

	// One context per consumer (targets 0, 1, 2, 2), each starting on layer 0.
	std::vector<std::unique_ptr<VP8::EncodingContext>> MakeContexts(size_t consumers)
	{
		std::vector<std::unique_ptr<VP8::EncodingContext>> contexts;

		for (size_t c { 0u }; c < consumers; ++c)
		{
			RTC::RTP::Codecs::EncodingContext::Params params;

			params.temporalLayers = 3;
			contexts.push_back(std::make_unique<VP8::EncodingContext>(params));
			contexts.back()->SetTargetTemporalLayer(static_cast<int16_t>(c < 3u ? c : 2u));
			contexts.back()->SetCurrentTemporalLayer(0);
			contexts.back()->SyncRequired();
		}

		return contexts;
	}

	// range(0): consumers.
	void Vp8ProcessRestore(benchmark::State& state)
	{
		const Bench::Loop loop;
		auto& stream = GetStream();
		const auto consumers = static_cast<size_t>(state.range(0));
		const auto contexts = MakeContexts(consumers);
		size_t i { 0u };
		const Bench::Counters counters;

		for (auto _ : state)
		{
			auto& packet = *stream.packets[i++ % Pictures];

			for (auto& context : contexts)
			{
				bool marker { false };

				benchmark::DoNotOptimize(packet.ProcessPayload(context.get(), marker));
				packet.RestorePayload();
			}

			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * consumers));
		counters.Report(state, state.iterations() * consumers);
	}

	// range(0): consumers. The send stream keeps the encoder of every packet
	// it stores; a NACK later rewrites the stored copy with it.
	void Vp8ProcessEncodeRestore(benchmark::State& state)
	{
		const Bench::Loop loop;
		auto& stream = GetStream();
		const auto consumers = static_cast<size_t>(state.range(0));
		const auto contexts = MakeContexts(consumers);
		size_t i { 0u };
		const Bench::Counters counters;
		size_t encoded { 0u };

		for (auto _ : state)
		{
			auto& packet = *stream.packets[i++ % Pictures];

			for (const auto& context : contexts)
			{
				bool marker { false };

				if (!packet.ProcessPayload(context.get(), marker))
				{
					continue;
				}

				const auto encoder = packet.GetPayloadEncoder();

				packet.RestorePayload();

				if (encoder)
				{
					packet.EncodePayload(encoder.get());
					packet.RestorePayload();
					++encoded;
				}
			}

			benchmark::ClobberMemory();
		}

		if (encoded == 0u)
		{
			state.SkipWithError("no packet was encoded");
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * consumers));
		counters.Report(state, state.iterations() * consumers);
	}

	std::vector<uint8_t> Bits(const std::vector<std::pair<uint32_t, uint32_t>>& fields)
	{
		Utils::BitStream stream(nullptr, 0);

		stream.Reset();

		for (const auto& [count, value] : fields)
		{
			stream.PutBits(count, value);
		}

		return { stream.GetData(), stream.GetData() + (stream.GetOffset() + 7u) / 8u };
	}

	// An L3T3 structure: nine templates (s, t), nine decode targets, three
	// chains, no render resolutions.
	std::vector<uint8_t> StructureElement()
	{
		std::vector<std::pair<uint32_t, uint32_t>> fields = {
			{ 1, 1 }, { 1, 1 }, { 6, 0 }, { 16, 1 }, // mandatory fields
			{ 1, 1 }, { 1, 0 }, { 3, 0 },            // structure, no active mask
			{ 6, 0 }, { 5, 8 },                      // offset, 9 decode targets
		};

		for (uint32_t i { 0u }; i < 9u; ++i)
		{
			fields.push_back({ 2, i == 8u ? 3u : (i % 3u == 2u ? 2u : 1u) });
		}

		for (uint32_t i { 0u }; i < 9u * 9u; ++i)
		{
			fields.push_back({ 2, 2 });
		}

		for (uint32_t i { 0u }; i < 9u; ++i)
		{
			fields.push_back({ 5, 0x10 | 3u }); // one frame diff of 4
			fields.push_back({ 1, 0 });
		}

		// chain_cnt 3 as ns(10), then ns(3) per decode target, 4 bits per
		// template and chain, and no resolutions.
		fields.push_back({ 3, 3 });

		for (uint32_t i { 0u }; i < 9u; ++i)
		{
			const uint32_t chain = i / 3u;

			// ns(3): 0 in one bit, 1 and 2 as 10 and 11.
			fields.push_back(
				chain == 0u ? std::pair<uint32_t, uint32_t> { 1, 0 }
										: std::pair<uint32_t, uint32_t> { 2, chain + 1u });
		}

		for (uint32_t i { 0u }; i < 9u * 3u; ++i)
		{
			fields.push_back({ 4, 1 });
		}

		fields.push_back({ 1, 0 });

		return Bits(fields);
	}

	// range(0): 0 for the 3-byte element, 1 for the structure-bearing one.
	void BaselineDescriptorMemcpy(benchmark::State& state)
	{
		const auto element = state.range(0) ? StructureElement() : std::vector<uint8_t> { 0x80, 0, 2 };
		uint8_t copy[DependencyDescriptor::MaxLength];

		for (auto _ : state)
		{
			std::memcpy(copy, element.data(), element.size());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}

	void DependencyDescriptorParse(benchmark::State& state)
	{
		const auto structure = StructureElement();
		const auto element = state.range(0) ? structure : std::vector<uint8_t> { 0x80, 0, 2 };
		std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure> holder;

		if (!DependencyDescriptor::Parse(structure.data(), structure.size(), nullptr, holder))
		{
			state.SkipWithError("the structure does not parse");

			return;
		}

		for (auto _ : state)
		{
			auto descriptor =
				DependencyDescriptor::Parse(element.data(), element.size(), nullptr, holder);

			benchmark::DoNotOptimize(descriptor.get());
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}
} // namespace

BENCHMARK(BaselinePacketMemcpy);
BENCHMARK(Vp8ProcessRestore)->Arg(1)->Arg(4);
BENCHMARK(Vp8ProcessEncodeRestore)->Arg(1)->Arg(4);
BENCHMARK(BaselineDescriptorMemcpy)->Arg(0)->Arg(1);
BENCHMARK(DependencyDescriptorParse)->Arg(0)->Arg(1);
