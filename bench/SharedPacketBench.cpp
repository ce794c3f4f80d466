// Storing a forwarded packet for retransmission and releasing it, against the
// plain copy it replaces: new[] + memcpy + delete[] of the same bytes. And the
// router's fan-out of one packet: a holder made for every packet, copied by
// each consumer that stores it (as its retransmission buffer does), filled
// once when any did, then released by all; with no storing consumer it must
// cost nothing.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SharedPacket.hpp"

namespace
{
	constexpr size_t PacketLength { 1200 };
	constexpr size_t MaxConsumers { 4 };

	void BaselineNewCopyDelete(benchmark::State& state)
	{
		const std::vector<uint8_t> source(PacketLength, 0xAB);
		const Bench::Counters counters;

		for (auto _ : state)
		{
			auto* copy = new uint8_t[PacketLength + RTC::RTP::SharedPacket::StoredPacketRoom];

			std::memcpy(copy, source.data(), PacketLength);
			benchmark::DoNotOptimize(copy);
			benchmark::ClobberMemory();
			delete[] copy;
		}

		counters.Report(state, state.iterations());
	}

	struct Original
	{
		Original() : buffer(PacketLength, 0xAB)
		{
			this->buffer[0] = 0x80;
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer.data(), this->buffer.size()));
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	void SharedPacketStoreAndRelease(benchmark::State& state)
	{
		const Bench::Loop loop;
		const Original original;
		RTC::RTP::SharedPacket shared;
		const Bench::Counters counters;

		for (auto _ : state)
		{
			shared.StorePacket(original.packet.get());
			benchmark::DoNotOptimize(shared.GetPacket());
			shared.Reset();
		}

		counters.Report(state, state.iterations());
	}

	// range(0): consumers that store the packet.
	void SharedPacketFanOut(benchmark::State& state)
	{
		const auto storing = static_cast<size_t>(state.range(0));
		const Bench::Loop loop;
		const Original original;
		std::array<std::optional<RTC::RTP::SharedPacket>, MaxConsumers> stored;
		const Bench::Counters counters;

		for (auto _ : state)
		{
			RTC::RTP::SharedPacket shared;

			for (size_t c { 0u }; c < storing; ++c)
			{
				stored[c].emplace(shared);
			}

			if (storing != 0u)
			{
				shared.StorePacket(original.packet.get());
			}

			benchmark::DoNotOptimize(shared.GetPacket());

			for (size_t c { 0u }; c < storing; ++c)
			{
				stored[c].reset();
			}
		}

		counters.Report(state, state.iterations());
	}
} // namespace

BENCHMARK(BaselineNewCopyDelete);
BENCHMARK(SharedPacketStoreAndRelease);
BENCHMARK(SharedPacketFanOut)->Arg(0)->Arg(1)->Arg(4);
