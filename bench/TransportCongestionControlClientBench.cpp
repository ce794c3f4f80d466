// The send-side client's work per sent RTP packet (GetPacingInfo,
// InsertPacket, PacketSent: pacer accounting, registration in the send-time
// history, the send and the controller's sent-packet update) and per received
// transport-wide feedback of 100 packets (loss history, matching against the
// history, the GoogCC update). Baselines: what a transport does for the same
// packet anyway (writing the transport-wide number and filling the send
// record) and for the same feedback (parsing it). Packets go out every
// millisecond of a simulated clock; the feedback for each 100 comes after
// them, received 1 ms apart, and the process timer runs with it.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "bench/Loop.hpp"
#include "rtc/congestion/TransportCongestionControlClient.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"

namespace
{
	constexpr size_t PacketLength { 1200u };
	constexpr uint16_t PacketsPerFeedback { 100u };

	class NullListener : public RTC::TransportCongestionControlClient::Listener
	{
	public:
		void OnTransportCongestionControlClientBitrates(
			RTC::TransportCongestionControlClient* /*tccClient*/,
			RTC::TransportCongestionControlClient::Bitrates& bitrates) override
		{
			benchmark::DoNotOptimize(bitrates);
		}
		void OnTransportCongestionControlClientSendRtpPacket(
			RTC::TransportCongestionControlClient* /*tccClient*/, RTC::RTP::Packet* packet,
			const webrtc::PacedPacketInfo& /*pacingInfo*/) override
		{
			benchmark::DoNotOptimize(packet);
		}
	};

	// The simulated clock every read of the library sees.
	struct SimulatedClock
	{
		SimulatedClock() : previous(DepLibUV::SetTestClock(&this->nowNs)) {}
		~SimulatedClock() { DepLibUV::SetTestClock(this->previous); }

		void AdvanceMs(uint64_t ms) { this->nowNs += ms * 1000000u; }
		uint64_t NowMs() const { return this->nowNs / 1000000u; }

		uint64_t nowNs { 1000000000000u };
		const uint64_t* previous;
	};

	// A 1,200-byte packet with the transport-wide extension.
	struct VideoPacket
	{
		VideoPacket() : buffer(PacketLength + 64u, 0x00)
		{
			const uint8_t header[] = { 0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34,
																 0x56, 0x78, 0xBE, 0xDE, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00 };

			std::copy(std::begin(header), std::end(header), this->buffer.begin());
			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, this->buffer.size()));

			RTC::RTP::HeaderExtensionIds ids;

			ids.Set(RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01, 5u);
			this->packet->AssignExtensionIds(ids);
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// The wire bytes of the feedback for `count` packets from `base`, all
	// received 1 ms apart from `atMs`.
	std::vector<uint8_t> FeedbackBytes(uint16_t base, uint16_t count, uint64_t atMs)
	{
		RTC::RTCP::FeedbackRtpTransportPacket feedback(0u, 0x12345678u);

		feedback.SetBase(base, atMs);

		for (uint16_t i = 0u; i < count; ++i)
		{
			feedback.AddPacket(static_cast<uint16_t>(base + i), atMs + i, 1292u);
		}

		feedback.Finish();

		std::vector<uint8_t> bytes(feedback.GetSize());

		bytes.resize(feedback.Serialize(bytes.data()));

		return bytes;
	}

	// What a transport does for each packet with or without the client.
	webrtc::RtpPacketSendInfo Stamp(VideoPacket& video, uint16_t wideSeq)
	{
		webrtc::RtpPacketSendInfo info;

		video.packet->UpdateTransportWideCc01(wideSeq);
		info.transport_sequence_number = wideSeq;
		info.ssrc = video.packet->GetSsrc();
		info.rtp_sequence_number = video.packet->GetSequenceNumber();
		info.has_rtp_sequence_number = true;
		info.length = video.packet->GetLength();

		return info;
	}

	// A connected client that has seen a few seconds of traffic and feedback.
	struct Running
	{
		Running() : client(&listener, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u)
		{
			this->client.TransportConnected();
			this->client.SetDesiredBitrate(5000000u, true);

			for (int i = 0; i < 50; ++i)
			{
				for (uint16_t j = 0u; j < PacketsPerFeedback; ++j)
				{
					SendOne();
				}

				ReceiveFeedback();
			}
		}

		void SendOne()
		{
			this->clock.AdvanceMs(1u);

			webrtc::RtpPacketSendInfo info = Stamp(this->video, this->wideSeq++);

			info.pacing_info = this->client.GetPacingInfo();
			this->client.InsertPacket(info);
			this->client.PacketSent(info, static_cast<int64_t>(this->clock.NowMs()));
		}

		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> NextFeedback()
		{
			this->bytes = FeedbackBytes(
				static_cast<uint16_t>(this->wideSeq - PacketsPerFeedback), PacketsPerFeedback,
				this->clock.NowMs() - PacketsPerFeedback + 20u);

			return std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket>(
				RTC::RTCP::FeedbackRtpTransportPacket::Parse(this->bytes.data(), this->bytes.size()));
		}

		void ReceiveFeedback()
		{
			const auto feedback = NextFeedback();

			this->client.ReceiveRtcpTransportFeedback(feedback.get());
			this->client.OnTimer(this->client.GetProcessTimer());
		}

		Bench::Loop loop;
		SimulatedClock clock;
		NullListener listener;
		RTC::TransportCongestionControlClient client;
		VideoPacket video;
		uint16_t wideSeq { 1u };
		std::vector<uint8_t> bytes;
	};

	void BM_Baseline_StampWideSeqAndSendInfo(benchmark::State& state)
	{
		VideoPacket video;
		uint16_t wideSeq { 0u };
		const Bench::Counters counters;

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(Stamp(video, wideSeq++));
		}

		counters.ReportAllocations(state, state.iterations());
	}
	BENCHMARK(BM_Baseline_StampWideSeqAndSendInfo);

	void BM_ClientPerSentPacket(benchmark::State& state)
	{
		Running running;
		uint16_t sent { 0u };
		const Bench::Counters counters;

		for (auto _ : state)
		{
			running.SendOne();

			// The feedback keeps the history at its running size; not measured.
			if (++sent % PacketsPerFeedback == 0u)
			{
				state.PauseTiming();
				running.ReceiveFeedback();
				state.ResumeTiming();
			}
		}

		counters.ReportAllocations(state, state.iterations());
	}
	BENCHMARK(BM_ClientPerSentPacket);

	void BM_Baseline_ParseFeedback100(benchmark::State& state)
	{
		const std::vector<uint8_t> bytes = FeedbackBytes(1u, PacketsPerFeedback, 100000u);
		const Bench::Counters counters;

		for (auto _ : state)
		{
			std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> feedback(
				RTC::RTCP::FeedbackRtpTransportPacket::Parse(bytes.data(), bytes.size()));

			benchmark::DoNotOptimize(feedback.get());
		}

		counters.ReportAllocations(state, state.iterations());
	}
	BENCHMARK(BM_Baseline_ParseFeedback100);

	void BM_ClientFeedbackIntake100(benchmark::State& state)
	{
		Running running;

		for (auto _ : state)
		{
			state.PauseTiming();

			for (uint16_t i = 0u; i < PacketsPerFeedback; ++i)
			{
				running.SendOne();
			}

			const auto feedback = running.NextFeedback();

			state.ResumeTiming();
			running.client.ReceiveRtcpTransportFeedback(feedback.get());
		}
	}
	BENCHMARK(BM_ClientFeedbackIntake100);
} // namespace
