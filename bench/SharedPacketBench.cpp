// Storing a forwarded packet for retransmission and releasing it, against the
// plain copy it replaces: new[] + memcpy + delete[] of the same bytes.

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SharedPacket.hpp"

namespace
{
	constexpr size_t PacketLength { 1200 };

	void BaselineNewCopyDelete(benchmark::State& state)
	{
		const std::vector<uint8_t> source(PacketLength, 0xAB);

		for (auto _ : state)
		{
			auto* copy = new uint8_t[PacketLength + RTC::RTP::SharedPacket::StoredPacketRoom];

			std::memcpy(copy, source.data(), PacketLength);
			benchmark::DoNotOptimize(copy);
			benchmark::ClobberMemory();
			delete[] copy;
		}
	}

	void SharedPacketStoreAndRelease(benchmark::State& state)
	{
		std::vector<uint8_t> buffer(PacketLength, 0xAB);

		buffer[0] = 0x80;

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer.data(), buffer.size()));
		RTC::RTP::SharedPacket shared;

		for (auto _ : state)
		{
			shared.StorePacket(packet.get());
			benchmark::DoNotOptimize(shared.GetPacket());
			shared.Reset();
		}
	}
} // namespace

BENCHMARK(BaselineNewCopyDelete);
BENCHMARK(SharedPacketStoreAndRelease);
