// The per-packet work of the forwarding path, each beside its baseline:
// - parse + validate of a packet with five one-byte extensions, at 200 and
//   1,200 bytes, against one allocation + one 1,200-byte memcpy;
// - the producer's rewrite of the extension block and a consumer's in-place
//   rewrite and restore, against a memmove of the payload;
// - RTX encode + decode, against two memmoves of the payload.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "rtc/rtp/Packet.hpp"

namespace
{
	using RTC::RTP::Packet;
	using Type = RTC::RtpHeaderExtensionUri::Type;

	constexpr size_t BufferLength { 1500 };

	// Values of the five extensions a browser typically sends, and the ids the
	// remote endpoint negotiated for them.
	const uint8_t MidValue[8] = { 'v', 'i', 'd', 'e', 'o', '0', '0', '1' };
	const uint8_t AbsSendTimeValue[3] = { 0x04, 0x00, 0x00 };
	const uint8_t WideSeqValue[2] = { 0x12, 0x34 };
	const uint8_t AudioLevelValue[1] = { 0x85 };
	const uint8_t OrientationValue[1] = { 0x01 };

	const Type Kinds[5] = { Type::MID, Type::ABS_SEND_TIME, Type::TRANSPORT_WIDE_CC_01,
													Type::SSRC_AUDIO_LEVEL, Type::VIDEO_ORIENTATION };
	const uint8_t* const Values[5] = { MidValue, AbsSendTimeValue, WideSeqValue, AudioLevelValue,
																		 OrientationValue };
	const uint8_t Lengths[5] = { 8, 3, 2, 1, 1 };
	const uint8_t RemoteIds[5] = { 9, 2, 3, 10, 13 };

	RTC::RTP::HeaderExtensionIds idsOf(const uint8_t (&ids)[5])
	{
		RTC::RTP::HeaderExtensionIds table;

		for (size_t i = 0; i < 5; ++i)
		{
			table.Set(Kinds[i], ids[i]);
		}

		return table;
	}

	// A received packet of `length` bytes with the remote's five extensions.
	std::vector<uint8_t> receivedPacket(size_t length, Packet::ExtensionsType form)
	{
		std::vector<uint8_t> buffer(BufferLength);
		std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));
		Packet::Extension extensions[5];

		for (size_t i = 0; i < 5; ++i)
		{
			extensions[i] = { Kinds[i], RemoteIds[i], Lengths[i], Values[i] };
		}

		packet->SetPayloadType(96);
		packet->SetSsrc(0x11223344);
		packet->SetExtensions(form, extensions);
		packet->SetPayloadLength(length - packet->GetHeaderLength());
		std::memset(packet->GetPayload(), 0xAB, packet->GetPayloadLength());

		buffer.resize(packet->GetLength());

		return buffer;
	}

	void BaselineAllocateAndCopy1200(benchmark::State& state)
	{
		const std::vector<uint8_t> source(1200, 0xAB);

		for (auto _ : state)
		{
			auto* copy = new uint8_t[1200];

			std::memcpy(copy, source.data(), 1200);
			benchmark::DoNotOptimize(copy);
			benchmark::ClobberMemory();
			delete[] copy;
		}
	}

	void ParseAndValidate(benchmark::State& state)
	{
		auto buffer =
			receivedPacket(static_cast<size_t>(state.range(0)), Packet::ExtensionsType::ONE_BYTE);
		const size_t length = buffer.size();

		buffer.resize(BufferLength);

		for (auto _ : state)
		{
			std::unique_ptr<Packet> packet(Packet::Parse(buffer.data(), length, buffer.size()));

			benchmark::DoNotOptimize(packet.get());
		}
	}

	void BaselinePayloadMemmove(benchmark::State& state)
	{
		std::vector<uint8_t> buffer(BufferLength, 0xAB);

		for (auto _ : state)
		{
			std::memmove(buffer.data() + 40, buffer.data() + 36, 1160);
			benchmark::ClobberMemory();
		}
	}

	// The producer gives every extension the id of its kind. Each iteration is
	// one full rewrite (ids assigned, values copied out, block rewritten); the
	// iterations alternate between the remote's ids and the worker's so that
	// every rewrite starts from a received-looking packet.
	void ProducerRewrite(benchmark::State& state)
	{
		const auto form = static_cast<Packet::ExtensionsType>(state.range(0));
		auto buffer = receivedPacket(1200, form);
		const size_t length = buffer.size();

		buffer.resize(BufferLength);

		std::unique_ptr<Packet> packet(Packet::Parse(buffer.data(), length, buffer.size()));
		const uint8_t workerIds[5] = { 1, 4, 5, 6, 8 };
		const RTC::RTP::HeaderExtensionIds tables[2] = { idsOf(RemoteIds), idsOf(workerIds) };
		const uint8_t* ids[2] = { RemoteIds, workerIds };
		const Packet::ExtensionsType forms[2] = { form, Packet::ExtensionsType::AUTO };
		uint8_t scratch[5][16];
		size_t from { 0 };

		for (auto _ : state)
		{
			const size_t to = 1 - from;
			Packet::Extension extensions[5];

			packet->AssignExtensionIds(tables[from]);

			for (size_t i = 0; i < 5; ++i)
			{
				uint8_t len { 0 };
				const uint8_t* value = packet->GetExtension(ids[from][i], len);

				std::memcpy(scratch[i], value, len);
				extensions[i] = { Kinds[i], ids[to][i], len, scratch[i] };
			}

			packet->SetExtensions(forms[to], extensions);
			benchmark::ClobberMemory();
			from = to;
		}
	}

	// What a consumer does per forwarded packet, restoring what it changed.
	void ConsumerRewriteAndRestore(benchmark::State& state)
	{
		auto buffer = receivedPacket(1200, Packet::ExtensionsType::ONE_BYTE);
		const size_t length = buffer.size();

		buffer.resize(BufferLength);

		std::unique_ptr<Packet> packet(Packet::Parse(buffer.data(), length, buffer.size()));
		const std::string consumerMid { "c1" };
		const std::string producerMid { "video001" };
		uint64_t nowMs { 1000 };
		uint16_t wideSeq { 0 };

		packet->AssignExtensionIds(idsOf(RemoteIds));

		for (auto _ : state)
		{
			const uint32_t ssrc = packet->GetSsrc();
			const uint16_t seq = packet->GetSequenceNumber();
			const uint32_t timestamp = packet->GetTimestamp();

			packet->SetSsrc(0xCAFEBABE);
			packet->SetSequenceNumber(static_cast<uint16_t>(seq + 17));
			packet->SetTimestamp(timestamp + 3000);
			packet->UpdateMid(consumerMid);
			packet->UpdateAbsSendTime(++nowMs);
			packet->UpdateTransportWideCc01(++wideSeq);
			benchmark::ClobberMemory();

			packet->SetSsrc(ssrc);
			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(timestamp);
			packet->UpdateMid(producerMid);
			benchmark::ClobberMemory();
		}
	}

	void BaselineTwoPayloadMemmoves(benchmark::State& state)
	{
		std::vector<uint8_t> buffer(BufferLength, 0xAB);

		for (auto _ : state)
		{
			std::memmove(buffer.data() + 38, buffer.data() + 36, 1164);
			benchmark::ClobberMemory();
			std::memmove(buffer.data() + 36, buffer.data() + 38, 1164);
			benchmark::ClobberMemory();
		}
	}

	void RtxEncodeAndDecode(benchmark::State& state)
	{
		auto buffer = receivedPacket(1200, Packet::ExtensionsType::ONE_BYTE);
		const size_t length = buffer.size();

		buffer.resize(BufferLength);

		std::unique_ptr<Packet> packet(Packet::Parse(buffer.data(), length, buffer.size()));

		for (auto _ : state)
		{
			packet->RtxEncode(97, 0x55667788, 1234);
			benchmark::ClobberMemory();
			packet->RtxDecode(96, 0x11223344);
			benchmark::ClobberMemory();
		}
	}
} // namespace

BENCHMARK(BaselineAllocateAndCopy1200);
BENCHMARK(ParseAndValidate)->Arg(200)->Arg(1200);
BENCHMARK(BaselinePayloadMemmove);
BENCHMARK(ProducerRewrite)
	->Arg(static_cast<int>(Packet::ExtensionsType::ONE_BYTE))
	->Arg(static_cast<int>(Packet::ExtensionsType::TWO_BYTES));
BENCHMARK(ConsumerRewriteAndRestore);
BENCHMARK(BaselineTwoPayloadMemmoves);
BENCHMARK(RtxEncodeAndDecode);
