// The send side's per-packet costs, each beside a baseline in the same run:
// - steady-state insert into a retransmission buffer that holds 2,500 packets
//   (each insert pushes the oldest out), against a std::deque of pointers
//   pushed and popped with new/delete of an item of the same size;
// - look-up by sequence number, against indexing that std::deque;
// - one NACK item naming 17 stored packets answered with RTX, against the 17
//   payload memmoves there and back that RTX encapsulation needs;
// - one consumer's send stream taking a forwarded packet, without NACK and
//   with it (storing it, the shared copy filled as the router does), against
//   the same std::deque baseline.

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RetransmissionBuffer.hpp"
#include "rtc/rtp/RtpStreamSend.hpp"
#include "rtc/rtp/SharedPacket.hpp"
#include "worker/DepLibUV.hpp"

namespace
{
	constexpr uint16_t StoredPackets { 2500u };
	constexpr size_t PacketLength { 1200u };
	constexpr uint32_t Ssrc { 1111u };
	constexpr uint8_t PayloadType { 96u };
	// 3,000 packets per second at 90 kHz: 2,500 packets span 833 ms, so the
	// slot limit, not the age, bounds the buffer.
	constexpr uint32_t TimestampStep { 30u };
	constexpr uint32_t ClockRate { 90000u };

	struct BaselineItem
	{
		std::array<uint8_t, sizeof(RTC::RTP::RetransmissionBuffer::Item)> bytes;
	};

	// A media packet over its own buffer, with room for RTX encoding.
	struct MediaPacket
	{
		MediaPacket() : buffer(PacketLength + 100u, 0xAB)
		{
			this->buffer[0] = 0x80;
			this->buffer[1] = PayloadType;
			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, this->buffer.size()));
			this->packet->SetSsrc(Ssrc);
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// The n-th packet of a steady stream. The count is wider than the sequence
	// number so that timestamps keep rising when the sequence number wraps.
	void setNth(RTC::RTP::Packet* packet, uint32_t n)
	{
		packet->SetSequenceNumber(static_cast<uint16_t>(n));
		packet->SetTimestamp(n * TimestampStep);
	}

	void fillBuffer(RTC::RTP::RetransmissionBuffer& buffer, RTC::RTP::Packet* packet, uint32_t& n)
	{
		const RTC::RTP::SharedPacket shared(packet);

		for (size_t i = 0; i < StoredPackets; ++i, ++n)
		{
			setNth(packet, n);
			buffer.Insert(packet, shared);
		}
	}

	void BaselineDequeInsert(benchmark::State& state)
	{
		std::deque<BaselineItem*> items;

		for (size_t i = 0; i < StoredPackets; ++i)
		{
			items.push_back(new BaselineItem());
		}

		for (auto _ : state)
		{
			items.push_back(new BaselineItem());
			delete items.front();
			items.pop_front();
			benchmark::ClobberMemory();
		}

		for (auto* item : items)
		{
			delete item;
		}
	}

	void RetransmissionBufferInsert(benchmark::State& state)
	{
		const Bench::Loop loop;
		MediaPacket media;
		RTC::RTP::RetransmissionBuffer buffer(StoredPackets, 2000u, ClockRate);
		const RTC::RTP::SharedPacket shared(media.packet.get());
		uint32_t n { 0u };

		fillBuffer(buffer, media.packet.get(), n);

		const Bench::Counters counters;

		for (auto _ : state)
		{
			setNth(media.packet.get(), n++);

			benchmark::DoNotOptimize(buffer.Insert(media.packet.get(), shared));
		}

		counters.Report(state, state.iterations());
		state.counters["size"] = static_cast<double>(buffer.GetSize());
	}

	void BaselineDequeLookup(benchmark::State& state)
	{
		std::deque<BaselineItem*> items(StoredPackets, nullptr);
		size_t index { 0u };

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(items[index]);
			index = (index + 7u) % StoredPackets;
		}
	}

	void RetransmissionBufferLookup(benchmark::State& state)
	{
		MediaPacket media;
		RTC::RTP::RetransmissionBuffer buffer(StoredPackets, 2000u, ClockRate);
		uint32_t n { 0u };

		fillBuffer(buffer, media.packet.get(), n);

		uint16_t lookedUp { 0u };

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(buffer.Get(lookedUp));
			lookedUp = static_cast<uint16_t>((lookedUp + 7u) % StoredPackets);
		}
	}

	class NullListener : public RTC::RTP::RtpStreamSend::Listener
	{
	public:
		void OnRtpStreamScore(
			RTC::RTP::RtpStream* /*stream*/, uint8_t /*score*/, uint8_t /*previous*/) override
		{
		}

		void OnRtpStreamRetransmitRtpPacket(
			RTC::RTP::RtpStreamSend* /*stream*/, RTC::RTP::Packet* packet) override
		{
			benchmark::DoNotOptimize(packet->GetBuffer()[packet->GetLength() - 1u]);
		}
	};

	void BaselineMemmove17(benchmark::State& state)
	{
		std::vector<std::vector<uint8_t>> packets(
			RTC::RTP::RtpStreamSend::MaxNackItemPackets, std::vector<uint8_t>(PacketLength + 2u, 0xAB));
		constexpr size_t HeaderLength { 12u };

		for (auto _ : state)
		{
			for (auto& packet : packets)
			{
				uint8_t* payload = packet.data() + HeaderLength;

				std::memmove(payload + 2, payload, PacketLength - HeaderLength);
				benchmark::ClobberMemory();
				std::memmove(payload, payload + 2, PacketLength - HeaderLength);
				benchmark::ClobberMemory();
			}
		}

		state.SetItemsProcessed(
			static_cast<int64_t>(state.iterations() * RTC::RTP::RtpStreamSend::MaxNackItemPackets));
	}

	// One NACK item naming 17 stored packets, answered with RTX. The loop clock
	// moves on by more than the resend guard between NACKs, so every one of
	// them is resent each time.
	void RtpStreamSendReceiveNack(benchmark::State& state)
	{
		const Bench::Loop loop;
		uint64_t nowNs { 1000000000000u };
		const uint64_t* previousClock = DepLibUV::SetTestClock(&nowNs);

		{
			RTC::RTP::RtpStreamSend::Params params;

			params.ssrc = Ssrc;
			params.payloadType = PayloadType;
			params.mimeType.SetMimeType("video/VP8");
			params.clockRate = ClockRate;
			params.useNack = true;

			NullListener listener;
			RTC::RTP::RtpStreamSend stream(&listener, params, "");
			MediaPacket media;
			std::vector<RTC::RTP::SharedPacket> stored;

			stream.SetRtx(97u, 2222u);

			for (uint16_t seq = 0; seq < StoredPackets; ++seq)
			{
				RTC::RTP::SharedPacket shared;

				setNth(media.packet.get(), seq);

				if (
					stream.ReceivePacket(media.packet.get(), shared) ==
					RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
				{
					shared.StorePacket(media.packet.get());
					stored.push_back(shared);
				}
			}

			RTC::RTP::RtpStreamSend::NackPacket nack(0u, Ssrc);

			nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(1000u, 0xFFFFu));

			const Bench::Counters counters;

			for (auto _ : state)
			{
				nowNs += 101000000u;
				stream.ReceiveNack(&nack);
			}

			// The test clock is not counted: allocations only.
			counters.ReportAllocations(state, stream.GetPacketsRetransmitted());

			state.SetItemsProcessed(static_cast<int64_t>(stream.GetPacketsRetransmitted()));
			state.counters["resent per NACK"] = static_cast<double>(stream.GetPacketsRetransmitted()) /
																					static_cast<double>(state.iterations());
		}

		DepLibUV::SetTestClock(previousClock);
	}

	// What the router's fan-out does for one consumer: an empty shared holder
	// per packet, the send stream takes the packet, and the holder is filled
	// when the stream stored it. range(0): 1 with NACK (a 2,500-packet buffer
	// in steady state), 0 without (nothing stored).
	void RtpStreamSendReceivePacket(benchmark::State& state)
	{
		const Bench::Loop loop;
		RTC::RTP::RtpStreamSend::Params params;

		params.ssrc = Ssrc;
		params.payloadType = PayloadType;
		params.mimeType.SetMimeType("video/VP8");
		params.clockRate = ClockRate;
		params.useNack = state.range(0) != 0;

		NullListener listener;
		RTC::RTP::RtpStreamSend stream(&listener, params, "");
		MediaPacket media;
		uint32_t n { 0u };

		auto send = [&]()
		{
			RTC::RTP::SharedPacket shared;

			setNth(media.packet.get(), n++);

			if (
				stream.ReceivePacket(media.packet.get(), shared) ==
				RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
			{
				shared.StorePacket(media.packet.get());
			}
		};

		for (size_t i = 0; i < StoredPackets; ++i)
		{
			send();
		}

		const Bench::Counters counters;

		for (auto _ : state)
		{
			send();
		}

		counters.Report(state, state.iterations());
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}
} // namespace

BENCHMARK(BaselineDequeInsert);
BENCHMARK(RetransmissionBufferInsert);
BENCHMARK(BaselineDequeLookup);
BENCHMARK(RetransmissionBufferLookup);
BENCHMARK(BaselineMemmove17);
BENCHMARK(RtpStreamSendReceiveNack);
BENCHMARK(RtpStreamSendReceivePacket)->Arg(0)->Arg(1);
