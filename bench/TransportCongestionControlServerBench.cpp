// TransportCongestionControlServer::IncomingPacket per received video packet,
// as a transport feeds it: with transport-wide congestion control (record the
// arrival time, drop what is older than 500 ms, with a feedback sent every
// 100 ms of packets) and with REMB (the abs-send-time estimator: grouping,
// Kalman filter, detector, rate statistics and, now and then, a REMB).
// Packets arrive every millisecond of a simulated clock. Baseline: reading
// the same packet's extension and SSRC, which any intake must do.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <uv.h>

#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"

namespace
{
	constexpr size_t PacketLength { 1200u };
	constexpr uint8_t AbsSendTimeId { 4u };
	constexpr uint8_t TransportWideCcId { 5u };
	// Packets per feedback timer run.
	constexpr uint64_t PacketsPerFeedback { 100u };

	// A 1,200-byte packet with both extensions, on a buffer with tail room.
	struct VideoPacket
	{
		VideoPacket() : buffer(PacketLength + 64u, 0x00)
		{
			const uint8_t header[] = { 0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
																 0x12, 0x34, 0x56, 0x78, 0xBE, 0xDE, 0x00, 0x02,
																 0x42, 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00 };

			std::copy(std::begin(header), std::end(header), this->buffer.begin());

			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), PacketLength, this->buffer.size()));

			RTC::RTP::HeaderExtensionIds ids;

			ids.Set(RTC::RtpHeaderExtensionUri::Type::ABS_SEND_TIME, AbsSendTimeId);
			ids.Set(RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01, TransportWideCcId);
			this->packet->AssignExtensionIds(ids);
		}

		// The sender's abs-send-time and transport-wide number for a packet sent at `ms`.
		void Next(uint16_t wideSeq, uint64_t ms)
		{
			this->packet->UpdateTransportWideCc01(wideSeq);
			this->packet->UpdateAbsSendTime(ms);
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	class NullListener : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
			RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			benchmark::DoNotOptimize(packet);
		}
	};

	// The loop the server's timer belongs to; the benchmarks never run it, and
	// the clock is a simulated one moved by the benchmark.
	struct Loop
	{
		Loop() : previous(DepLibUV::SetTestClock(&this->nowNs)) { DepLibUV::ClassInit(); }
		~Loop()
		{
			uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
			DepLibUV::ClassDestroy();
			DepLibUV::SetTestClock(this->previous);
		}

		void AdvanceMs(uint64_t ms) { this->nowNs += ms * 1000000u; }
		uint64_t NowMs() const { return this->nowNs / 1000000u; }

		uint64_t nowNs { 1000000000000u };
		const uint64_t* previous;
	};

	void BM_Baseline_ReadExtensionsAndSsrc(benchmark::State& state)
	{
		VideoPacket video;
		uint16_t seq { 0u };

		for (auto _ : state)
		{
			uint16_t wideSeq { 0u };
			uint32_t absSendTime { 0u };

			video.packet->UpdateTransportWideCc01(seq++);
			benchmark::DoNotOptimize(video.packet->ReadTransportWideCc01(wideSeq));
			benchmark::DoNotOptimize(video.packet->ReadAbsSendTime(absSendTime));
			benchmark::DoNotOptimize(video.packet->GetSsrc());
		}
	}
	BENCHMARK(BM_Baseline_ReadExtensionsAndSsrc);

	void BM_TransportWideIntake(benchmark::State& state)
	{
		Loop loop;
		NullListener listener;
		RTC::TransportCongestionControlServer server(&listener, RTC::BweType::TRANSPORT_CC, 1292u);
		VideoPacket video;
		uint16_t seq { 0u };

		server.TransportConnected();

		for (auto _ : state)
		{
			loop.AdvanceMs(1);
			video.Next(seq++, loop.NowMs());
			server.IncomingPacket(loop.NowMs(), video.packet.get());

			// The feedback every 100 ms, so that the start number moves and old
			// arrival times are dropped as in a running transport.
			if (seq % PacketsPerFeedback == 0u)
			{
				server.OnTimer(server.GetFeedbackTimer());
			}
		}

		server.TransportDisconnected();
	}
	BENCHMARK(BM_TransportWideIntake);

	void BM_AbsSendTimeIntake(benchmark::State& state)
	{
		Loop loop;
		NullListener listener;
		RTC::TransportCongestionControlServer server(&listener, RTC::BweType::REMB, 1292u);
		VideoPacket video;
		uint16_t seq { 0u };

		for (auto _ : state)
		{
			loop.AdvanceMs(1);
			video.Next(seq++, loop.NowMs());
			server.IncomingPacket(loop.NowMs(), video.packet.get());
		}
	}
	BENCHMARK(BM_AbsSendTimeIntake);
} // namespace
