// The per-packet work of the two RTP observers for an attached producer,
// against the read of the audio level that each of them does anyway. Neither
// may take anything from the allocator; the active-speaker observer reads the
// clock once per packet, the audio-level observer never. range(0): producers
// attached to the observer, to show that the lookup does not grow with them.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "channel/ChannelMessageRegistrator.hpp"
#include "channel/ChannelNotifier.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/ActiveSpeakerObserver.hpp"
#include "rtc/routing/AudioLevelObserver.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/rtp/Packet.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"

namespace
{
	// Opus with the audio-level extension at id 6 (the forwarded form), 80
	// bytes of payload.
	std::vector<uint8_t> audioPacketBytes()
	{
		std::vector<uint8_t> bytes { 0x90, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
																 0x1A, 0x0A, 0xBE, 0xDE, 0x00, 0x01, 0x60, 0x9E, 0x00, 0x00 };

		// The 80 payload bytes are appended after the 20 listed header bytes, so the packet is 100
		// bytes long.
		bytes.resize(bytes.size() + 80u, 0xFC);

		return bytes;
	}

	struct Setup
	{
		explicit Setup(int64_t producerCount)
				: shared(
						std::make_unique<ChannelMessageRegistrator>(),
						std::make_unique<Channel::ChannelNotifier>(nullptr)),
					router(&this->shared, "r1", nullptr), buffer(audioPacketBytes())
		{
			// The 100 extra bytes are tail room: the parse below is given the 100-byte packet
			// length and the whole buffer as its capacity.
			this->buffer.resize(this->buffer.size() + 100u);
			this->packet.reset(RTC::RTP::Packet::Parse(
				this->buffer.data(), this->buffer.size() - 100u, this->buffer.size()));

			// Only the audio-level slot is set, so the packet's level reads look for that
			// extension at id 6.
			RTC::RTP::HeaderExtensionIds ids;

			ids.ssrcAudioLevel = 6u;
			this->packet->AssignExtensionIds(ids);

			// Producers get the ids p0, p1 and so on, so each id is distinct; with Arg(64) there
			// are 64 of them.
			for (int64_t i = 0; i < producerCount; ++i)
			{
				this->producers.push_back(ProducerHelpers::Make(
					&this->shared, "p" + std::to_string(i), ProducerHelpers::OpusAudio(), &this->listener));
			}

			// The observer's constructor takes a flatbuffers table, so the options are serialized
			// into a builder and read back through GetRoot.
			flatbuffers::FlatBufferBuilder audioLevel;

			audioLevel.Finish(
				FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(audioLevel, 10u, -127, 5000u));
			this->audioLevelObserver = std::make_unique<RTC::AudioLevelObserver>(
				&this->shared, "o1", &this->router,
				flatbuffers::GetRoot<FBS::AudioLevelObserver::AudioLevelObserverOptions>(
					audioLevel.GetBufferPointer()));

			flatbuffers::FlatBufferBuilder activeSpeaker;

			activeSpeaker.Finish(
				FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(activeSpeaker, 5000u));
			this->activeSpeakerObserver = std::make_unique<RTC::ActiveSpeakerObserver>(
				&this->shared, "o2", &this->router,
				flatbuffers::GetRoot<FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions>(
					activeSpeaker.GetBufferPointer()));

			// Every producer is added to both observers, so the measured calls look up one
			// producer among range(0) attached ones.
			for (const auto& producer : this->producers)
			{
				this->audioLevelObserver->AddProducer(producer.get());
				this->activeSpeakerObserver->AddProducer(producer.get());
			}
		}

		// The producer added last is the one every observer benchmark feeds packets for.
		RTC::Producer* Observed() const { return this->producers.back().get(); }

		const Bench::Loop loop;
		// Members are built in declaration order, and router takes the address of shared, so
		// shared has to stay declared above router.
		RTC::Shared shared;
		RTC::Router router;
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
		ProducerHelpers::NullListener listener;
		std::vector<std::unique_ptr<RTC::Producer>> producers;
		std::unique_ptr<RTC::AudioLevelObserver> audioLevelObserver;
		std::unique_ptr<RTC::ActiveSpeakerObserver> activeSpeakerObserver;
	};

	void BaselineReadAudioLevel(benchmark::State& state)
	{
		Setup setup(state.range(0));
		const Bench::Counters counters;
		uint8_t volume { 0u };
		bool voice { false };

		for (auto _ : state)
		{
			// Both the return value and the volume go through DoNotOptimize so the read is not
			// dropped; voice is filled in but never checked.
			benchmark::DoNotOptimize(setup.packet->ReadSsrcAudioLevel(volume, voice));
			benchmark::DoNotOptimize(volume);
		}

		counters.Report(state, state.iterations());
	}

	void AudioLevelObserverReceiveRtpPacket(benchmark::State& state)
	{
		Setup setup(state.range(0));
		// The producer is fetched once before the loop, so only the observer's own call is timed.
		auto* producer = setup.Observed();
		const Bench::Counters counters;

		for (auto _ : state)
		{
			setup.audioLevelObserver->ReceiveRtpPacket(producer, setup.packet.get());
			// ReceiveRtpPacket's effects are not otherwise used, so ClobberMemory keeps the
			// compiler from treating the call's writes as dead.
			benchmark::ClobberMemory();
		}

		counters.Report(state, state.iterations());
	}

	void ActiveSpeakerObserverReceiveRtpPacket(benchmark::State& state)
	{
		Setup setup(state.range(0));
		auto* producer = setup.Observed();
		const Bench::Counters counters;

		for (auto _ : state)
		{
			setup.activeSpeakerObserver->ReceiveRtpPacket(producer, setup.packet.get());
			benchmark::ClobberMemory();
		}

		counters.Report(state, state.iterations());
	}
} // namespace

// The baseline runs with one producer only, since its read touches the packet alone and not the
// producers.
BENCHMARK(BaselineReadAudioLevel)->Arg(1);
// Each observer runs with 1 and 64 attached producers, so the two timings can be compared for
// growth with the count.
BENCHMARK(AudioLevelObserverReceiveRtpPacket)->Arg(1)->Arg(64);
BENCHMARK(ActiveSpeakerObserverReceiveRtpPacket)->Arg(1)->Arg(64);
