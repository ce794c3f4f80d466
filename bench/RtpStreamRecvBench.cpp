// RtpStreamRecv::ReceivePacket per VP8 packet with NACK and the inactivity
// check enabled, in order and with one packet of every 100 missing (which
// sends a NACK); and the NACK generator holding 1,000 outstanding entries,
// per in-order packet (which finds nothing new to ask for without a walk) and
// per timer run (which walks the whole list). Baseline: a memcpy of the same
// 1,200-byte packet.

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtp/NackGenerator.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"

namespace
{
	constexpr size_t PacketLength { 1200u };
	constexpr size_t Packets { 10000u };
	constexpr uint16_t Outstanding { 1000u };

	// A VP8 delta frame with a 15-bit picture id, on a buffer with tail room.
	struct Vp8Packet
	{
		Vp8Packet() : buffer(PacketLength + 64u, 0xAA)
		{
			this->buffer[0] = 0x80;
			this->buffer[1] = 96;
			this->buffer[8] = 0x12;

			uint8_t* payload = this->buffer.data() + 12;

			payload[0] = 0x90;
			payload[1] = 0x80;
			payload[2] = 0x80;
			payload[3] = 0x01;
			payload[4] = 0x11;

			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, this->buffer.size()));
		}

		void Next(uint16_t seq)
		{
			this->packet->SetSequenceNumber(seq);
			this->packet->SetTimestamp(seq * 3000u);
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	class NullListener : public RTC::RTP::RtpStreamRecv::Listener, public RTC::NackGenerator::Listener
	{
	public:
		void OnRtpStreamScore(
			RTC::RTP::RtpStream* /*stream*/, uint8_t /*score*/, uint8_t /*previous*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
			RTC::RTP::RtpStreamRecv* /*stream*/, RTC::RTCP::Packet* packet) override
		{
			benchmark::DoNotOptimize(packet->GetData());
		}
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* /*stream*/, uint8_t& /*worst*/) override
		{
		}
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			benchmark::DoNotOptimize(seqNumbers.data());
		}
		void OnNackGeneratorKeyFrameRequired() override {}
	};

	void BaselineMemcpy(benchmark::State& state)
	{
		const std::vector<uint8_t> source(PacketLength, 0xAA);
		std::vector<uint8_t> destination(PacketLength);

		for (auto _ : state)
		{
			std::memcpy(destination.data(), source.data(), PacketLength);
			benchmark::DoNotOptimize(destination.data());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}

	// range(0): one packet in this many is missing (0: none).
	void RtpStreamRecvReceivePacket(benchmark::State& state)
	{
		const auto lossEvery = static_cast<uint32_t>(state.range(0));
		const Bench::Loop loop;
		NullListener listener;
		Vp8Packet vp8;
		RTC::RTP::RtpStream::Params params;

		params.ssrc = 0x12u;
		params.payloadType = 96u;
		params.mimeType.SetMimeType("video/VP8");
		params.clockRate = 90000u;
		params.useNack = true;
		params.usePli = true;

		uint64_t processed { 0u };

		{
			RTC::RTP::RtpStreamRecv stream(&listener, params, 0u, true);
			uint16_t seq { 0u };
			const Bench::Counters counters;

			for (auto _ : state)
			{
				++seq;

				if (lossEvery != 0u && seq % lossEvery == 0u)
				{
					++seq;
				}

				vp8.Next(seq);
				benchmark::DoNotOptimize(stream.ReceivePacket(vp8.packet.get()));
				++processed;
			}

			counters.Report(state, processed);
		}

		state.SetItemsProcessed(static_cast<int64_t>(processed));
	}

	// A generator whose list holds `Outstanding` numbers, every one already
	// asked for once; an RTT long enough that no timer run asks again.
	std::unique_ptr<RTC::NackGenerator> fullGenerator(NullListener& listener, Vp8Packet& vp8)
	{
		auto generator = std::make_unique<RTC::NackGenerator>(&listener, 0u);

		generator->UpdateRtt(1000000u);
		vp8.Next(1u);
		generator->ReceivePacket(vp8.packet.get(), false);
		vp8.Next(static_cast<uint16_t>(Outstanding + 2u));
		generator->ReceivePacket(vp8.packet.get(), false);

		return generator;
	}

	void NackGeneratorReceivePacketFullList(benchmark::State& state)
	{
		const Bench::Loop loop;
		NullListener listener;
		Vp8Packet vp8;
		auto generator = fullGenerator(listener, vp8);
		uint16_t seq { Outstanding + 2u };
		size_t sinceReset { 0u };
		const Bench::Counters counters;

		for (auto _ : state)
		{
			// An entry leaves the list once the newest number is 10,000 past it;
			// start over before the oldest does, so that the list stays full.
			if (++sinceReset == Packets - Outstanding)
			{
				state.PauseTiming();
				generator = fullGenerator(listener, vp8);
				seq = Outstanding + 2u;
				sinceReset = 0u;
				state.ResumeTiming();
			}

			vp8.Next(++seq);
			benchmark::DoNotOptimize(generator->ReceivePacket(vp8.packet.get(), false));
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.counters["outstanding"] = static_cast<double>(generator->GetNackListLength());
		counters.Report(state, state.iterations());
	}

	void NackGeneratorTimerFullList(benchmark::State& state)
	{
		const Bench::Loop loop;
		NullListener listener;
		Vp8Packet vp8;
		auto generator = fullGenerator(listener, vp8);
		const Bench::Counters counters;

		for (auto _ : state)
		{
			generator->OnTimer(generator->GetTimer());
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.counters["outstanding"] = static_cast<double>(generator->GetNackListLength());
		counters.Report(state, state.iterations());
	}
} // namespace

BENCHMARK(BaselineMemcpy);
BENCHMARK(RtpStreamRecvReceivePacket)->Arg(0)->Arg(100);
BENCHMARK(NackGeneratorReceivePacketFullList);
BENCHMARK(NackGeneratorTimerFullList);
