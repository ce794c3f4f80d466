// Receives one inbound RTP stream and its optional RTX stream. Each media packet goes through
// sequence validation, codec parsing, the NACK generator, jitter estimation, the packet counters
// and the inactivity check, in that order. An RTX packet is decoded back into the media packet it
// carries and, when it repairs an asked-for gap, counted the same way. The counters feed the
// receiver reports built on request, and each sender report triggers a new interval score. The
// NACK generator and a one-shot timer signal missing packets, key frame needs and inactivity, and
// outgoing feedback leaves through the listener.
#define QV_CLASS "RTC::RTP::RtpStreamRecv"

#include "rtc/rtp/RtpStreamRecv.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/codecs/AV1.hpp"
#include "rtc/rtp/codecs/H264.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/rtp/codecs/VP9.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/NtpTime.hpp"

namespace RTC::RTP
{
	/* TransmissionCounter. */

	RtpStreamRecv::TransmissionCounter::TransmissionCounter(
		uint8_t spatialLayers, uint8_t temporalLayers, uint64_t windowSizeMs)
	{
		// Zero layers still get one counter each way, so every packet has a counter to land in.
		const size_t spatialCount = std::max<size_t>(spatialLayers, 1u);
		const size_t temporalCount = std::max<size_t>(temporalLayers, 1u);

		this->spatialLayerCounters.resize(spatialCount);

		for (auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			temporalLayerCounters.reserve(temporalCount);

			for (size_t t = 0; t < temporalCount; ++t)
			{
				// Padding-only probes carry no layer's media.
				temporalLayerCounters.emplace_back(true, windowSizeMs);
			}
		}
	}

	// Example: with two temporal layers announced, a packet of temporal layer 3 is counted in
	// layer 1.
	void RtpStreamRecv::TransmissionCounter::Update(const RTC::RTP::Packet* packet)
	{
		// A packet of a layer beyond the announced ones counts in the top one.
		const auto spatialLayer =
			static_cast<uint8_t>(std::min<size_t>(packet->GetSpatialLayer(), GetSpatialLayers() - 1u));
		const auto temporalLayer =
			static_cast<uint8_t>(std::min<size_t>(packet->GetTemporalLayer(), GetTemporalLayers() - 1u));

		this->spatialLayerCounters[spatialLayer][temporalLayer].Update(packet);
	}

	uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(uint64_t nowMs)
	{
		uint32_t rate { 0u };

		for (auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (auto& counter : temporalLayerCounters)
			{
				rate += counter.GetBitrate(nowMs);
			}
		}

		return rate;
	}

	// Returns the bitrate needed to receive this layer: all lower spatial layers in full plus
	// temporal layers 0 to temporalLayer of this one; with 2x2 layers, layer (1, 0) sums S0T0,
	// S0T1 and S1T0. A layer with no traffic in the window reads 0 even if the layers below it
	// flow.
	uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(
		uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		if (GetCounter(spatialLayer, temporalLayer).GetBitrate(nowMs) == 0u)
		{
			return 0u;
		}

		uint32_t rate { 0u };

		for (uint8_t s = 0; s < spatialLayer; ++s)
		{
			rate += GetSpatialLayerBitrate(nowMs, s);
		}

		for (uint8_t t = 0; t <= temporalLayer; ++t)
		{
			rate += this->spatialLayerCounters[spatialLayer][t].GetBitrate(nowMs);
		}

		return rate;
	}

	// Sums one spatial layer's temporal layers; the cumulative GetBitrate uses it for every
	// spatial layer below the one asked for.
	uint32_t
	RtpStreamRecv::TransmissionCounter::GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)
	{
		Assert(spatialLayer < GetSpatialLayers(), "spatialLayer too high");

		uint32_t rate { 0u };

		for (auto& counter : this->spatialLayerCounters[spatialLayer])
		{
			rate += counter.GetBitrate(nowMs);
		}

		return rate;
	}

	// Only the single layer's own counter, unlike the cumulative GetBitrate.
	uint32_t RtpStreamRecv::TransmissionCounter::GetLayerBitrate(
		uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		return GetCounter(spatialLayer, temporalLayer).GetBitrate(nowMs);
	}

	uint64_t RtpStreamRecv::TransmissionCounter::GetPacketCount() const
	{
		uint64_t packets { 0u };

		for (const auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (const auto& counter : temporalLayerCounters)
			{
				packets += counter.GetPacketCount();
			}
		}

		return packets;
	}

	uint64_t RtpStreamRecv::TransmissionCounter::GetBytes() const
	{
		uint64_t bytes { 0u };

		for (const auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (const auto& counter : temporalLayerCounters)
			{
				bytes += counter.GetBytes();
			}
		}

		return bytes;
	}

	RTC::RtpDataCounter&
	RtpStreamRecv::TransmissionCounter::GetCounter(uint8_t spatialLayer, uint8_t temporalLayer)
	{
		Assert(spatialLayer < GetSpatialLayers(), "spatialLayer too high");
		Assert(
			temporalLayer < this->spatialLayerCounters[spatialLayer].size(), "temporalLayer too high");

		return this->spatialLayerCounters[spatialLayer][temporalLayer];
	}

	/* RtpStreamRecv. */

	RtpStreamRecv::RtpStreamRecv(
		Listener* owner, const Params& initialParams, uint32_t nackDelayMs, bool checkInactivityEnabled)
			: RtpStream(owner, initialParams, 10u), sendNackDelayMs(nackDelayMs),
				checkInactivity(checkInactivityEnabled),
				transmissionCounter(
					initialParams.spatialLayers, initialParams.temporalLayers,
					initialParams.useDtx ? LayerWindowWithDtxMs : LayerWindowMs),
				mediaPacketCounter(true, RTC::RtpDataCounter::DefaultWindowSizeMs)
	{
		// Without NACK no generator exists, and ReceiveRtxPacket refuses RTX packets before it
		// would use one.
		if (this->params.useNack)
		{
			this->nackGenerator = std::make_unique<RTC::NackGenerator>(this, this->sendNackDelayMs);
		}

		if (this->checkInactivity)
		{
			// A one-shot timer: MarkActive restarts it on each packet with payload, and if it ever
			// fires OnTimer marks the stream inactive. DTX streams get a longer interval, since
			// such a sender sends little during silence.
			this->inactivityTimer = std::make_unique<TimerHandle>(this);
			this->inactivityTimer->Start(
				this->params.useDtx ? InactivityCheckIntervalWithDtxMs : InactivityCheckIntervalMs, 0u);
		}
	}

	RtpStreamRecv::~RtpStreamRecv() = default;

	bool RtpStreamRecv::ReceivePacket(RTC::RTP::Packet* packet)
	{
		if (!ReceiveStreamPacket(packet))
		{
			LogWarnTag(rtp, "packet discarded");

			return false;
		}

		// Only the media payload type gets codec parsing; it runs before the layer counters below
		// read the packet's spatial and temporal layer.
		if (packet->GetPayloadType() == this->params.payloadType)
		{
			ProcessCodec(packet);
		}

		if (this->nackGenerator)
		{
			const bool recovered = this->nackGenerator->ReceivePacket(packet, false);

			// Without RTX the sender retransmits on the media SSRC itself: a packet
			// that fills an asked-for gap is such a retransmission.
			if (recovered && !this->rtxStream)
			{
				PacketRetransmitted(packet);
				PacketRepaired(packet);
			}
		}

		// A zero clock rate would make every arrival time 0, so jitter is not tracked then.
		if (this->params.clockRate != 0u)
		{
			CalculateJitter(packet->GetTimestamp());
		}

		this->transmissionCounter.Update(packet);
		// mediaPacketCounter counts every accepted media packet, padding-only ones included, and
		// supplies the received figure of receiver reports and scores; repaired RTX packets never
		// reach it.
		this->mediaPacketCounter.Update(packet);

		MarkActive(packet);

		return true;
	}

	bool RtpStreamRecv::ReceiveRtxPacket(RTC::RTP::Packet* packet)
	{
		if (!this->params.useNack)
		{
			LogWarnTag(rtx, "NACK not supported");

			return false;
		}

		// Callers must route a packet here by its RTX SSRC; the Assert checks that.
		Assert(packet->GetSsrc() == this->params.rtxSsrc, "invalid ssrc on RTX packet");

		if (packet->GetPayloadType() != this->params.rtxPayloadType)
		{
			LogWarnTag(
				rtx, "ignoring RTX packet with invalid payload type [ssrc:%u, seq:%hu, pt:%hhu]",
				packet->GetSsrc(), packet->GetSequenceNumber(), packet->GetPayloadType());

			return false;
		}

		// The RTX stream sees the packet before it is decoded, still with the RTX SSRC and
		// sequence number.
		if (this->rtxStream && !this->rtxStream->ReceivePacket(packet))
		{
			LogWarnTag(rtx, "RTX packet discarded");

			return false;
		}

		// After decoding, the packet carries the media payload type and SSRC, so the checks below
		// treat it as the original media packet.
		if (!packet->RtxDecode(this->params.payloadType, this->params.ssrc))
		{
			return false;
		}

		if (!UpdateSeq(packet))
		{
			LogWarnTag(
				rtx, "invalid RTX packet [ssrc:%u, seq:%hu]", packet->GetSsrc(),
				packet->GetSequenceNumber());

			return false;
		}

		ProcessCodec(packet);
		// Every decoded RTX packet counts as retransmitted, but only one the NACK generator
		// accepts counts as repaired, which is the pair ComputeIntervalScore compares.
		PacketRetransmitted(packet);

		// A retransmission nobody asked for, or one that came too late, repairs
		// nothing.
		if (!this->nackGenerator->ReceivePacket(packet, true))
		{
			return false;
		}

		PacketRepaired(packet);
		this->transmissionCounter.Update(packet);
		MarkActive(packet);

		return true;
	}

	RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtcpReceiverReport()
	{
		uint8_t worstRemoteFractionLost { 0u };

		if (this->params.useInBandFec)
		{
			// With in-band FEC the listener fills in the worst fraction lost seen by the
			// consumers, as an 8-bit fraction of 256.
			GetListener()->OnRtpStreamNeedWorstRemoteFractionLost(this, worstRemoteFractionLost);

			if (worstRemoteFractionLost > 0u)
			{
				LogDebugTag(rtcp, "using worst remote fraction lost:%hhu", worstRemoteFractionLost);
			}
		}

		// The returned count of packets expected in this interval is clamped at 0 below before
		// use.
		const int64_t expectedInterval = this->reception.Update(
			GetExpectedPackets(), static_cast<uint32_t>(this->mediaPacketCounter.GetPacketCount()));

		this->packetsLost = this->reception.GetPacketsLost();
		this->fractionLost = this->reception.GetFractionLost();

		uint8_t fractionLostToReport = this->fractionLost;

		if (worstRemoteFractionLost > this->fractionLost)
		{
			// Report the consumers' loss as if it happened here, so that the sender
			// protects the stream for the worst of them.
			fractionLostToReport = worstRemoteFractionLost;
			// Example: 200 expected packets and a worst fraction of 64 (25 percent) add 50 packets
			// as reported lost.
			this->reception.AddReportedLost(static_cast<int32_t>(
				(std::max<int64_t>(expectedInterval, 0) * worstRemoteFractionLost) / 256));
		}
		else
		{
			this->reception.AddReportedLost(this->reception.GetLostSinceLastReport());
		}

		// Jitter is reported truncated to whole timestamp units.
		return this->reception.Build(
			this->params.ssrc, fractionLostToReport, this->sequence.GetExtendedMaxSeq(),
			static_cast<uint32_t>(this->jitter));
	}

	RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtxRtcpReceiverReport()
	{
		return this->rtxStream ? this->rtxStream->GetRtcpReceiverReport() : nullptr;
	}

	void RtpStreamRecv::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		this->reception.ReceiveSenderReport(report);
		this->lastSenderReportNtpMs = Utils::NtpToMs({ report->GetNtpSec(), report->GetNtpFrac() });
		this->lastSenderReportTs = report->GetRtpTs();

		// Scores are thus computed once per sender report, so their interval follows the sender's
		// report cadence.
		UpdateScore();
	}

	void RtpStreamRecv::ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		if (this->rtxStream)
		{
			this->rtxStream->ReceiveRtcpSenderReport(report);
		}
	}

	void RtpStreamRecv::ReceiveRtcpXrDelaySinceLastRr(
		const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		// RFC 3611 section 4.5: both fields 0 means no receiver reference time
		// block was received yet; the helper answers 0 then.
		this->rtt = Utils::CompactNtpRttMs(
			Utils::NtpMiddle32(Utils::MsToNtp(DepLibUV::NowMs())), ssrcInfo->GetLastReceiverReport(),
			ssrcInfo->GetDelaySinceLastReceiverReport());

		if (this->nackGenerator)
		{
			// The generator gets the RTT in whole milliseconds.
			this->nackGenerator->UpdateRtt(static_cast<uint32_t>(this->rtt));
		}
	}

	void RtpStreamRecv::RequestKeyFrame()
	{
		const uint32_t ssrc = this->params.ssrc;

		// PLI is preferred when both are allowed; with neither, nothing is sent and no counter
		// moves.
		if (this->params.usePli)
		{
			LogDebugTag2(rtcp, rtx, "sending PLI [ssrc:%u]", ssrc);

			RTC::RTCP::FeedbackPsPliPacket packet(ssrc, ssrc);

			++this->pliCount;
			SendRtcpPacket(&packet);
		}
		else if (this->params.useFir)
		{
			LogDebugTag2(rtcp, rtx, "sending FIR [ssrc:%u]", ssrc);

			RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem> packet(ssrc, ssrc);

			// The FIR command sequence number advances before each request.
			packet.AddItem(new RTC::RTCP::FeedbackPsFirItem(ssrc, ++this->firCommandSeq));
			++this->firCount;
			SendRtcpPacket(&packet);
		}
	}

	flatbuffers::Offset<FBS::RtpStream::Stats>
	RtpStreamRecv::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = DepLibUV::NowMs();
		const auto baseStats = RtpStream::FillBufferStats(builder);
		const size_t spatialLayers = this->transmissionCounter.GetSpatialLayers();
		const size_t temporalLayers = this->transmissionCounter.GetTemporalLayers();
		std::vector<flatbuffers::Offset<FBS::RtpStream::BitrateByLayer>> bitrateByLayer;

		// Per-layer entries exist only for layered streams; each value is the cumulative
		// GetBitrate of that layer, keyed like "1.0" for spatial 1, temporal 0.
		if (spatialLayers > 1u || temporalLayers > 1u)
		{
			for (uint8_t s = 0; s < spatialLayers; ++s)
			{
				for (uint8_t t = 0; t < temporalLayers; ++t)
				{
					const std::string layer = std::to_string(s) + "." + std::to_string(t);

					bitrateByLayer.push_back(FBS::RtpStream::CreateBitrateByLayerDirect(
						builder, layer.c_str(), this->transmissionCounter.GetBitrate(nowMs, s, t)));
				}
			}
		}

		const auto recvStats = FBS::RtpStream::CreateRecvStatsDirect(
			builder, baseStats, this->transmissionCounter.GetPacketCount(),
			this->transmissionCounter.GetBytes(), this->transmissionCounter.GetBitrate(nowMs),
			&bitrateByLayer);

		return FBS::RtpStream::CreateStats(
			builder, FBS::RtpStream::StatsData::RecvStats, recvStats.Union());
	}

	void RtpStreamRecv::Pause()
	{
		// Stopping the timer keeps a pause from being read as inactivity, and resetting the NACK
		// generator drops pending requests for packets missing at pause time.
		if (this->inactivityTimer)
		{
			this->inactivityTimer->Stop();
		}

		if (this->nackGenerator)
		{
			this->nackGenerator->Reset();
		}

		// The sender's clock keeps running while paused: the first transit after
		// resuming must not count as jitter.
		this->transit = 0;
		this->jitter = 0.0f;
	}

	void RtpStreamRecv::Resume()
	{
		// An inactive stream gets no restart here; its next packet with payload restarts the timer
		// in MarkActive.
		if (this->inactivityTimer && !this->inactive)
		{
			this->inactivityTimer->Restart();
		}
	}

	uint32_t RtpStreamRecv::GetBitrate(uint64_t nowMs)
	{
		return this->transmissionCounter.GetBitrate(nowMs);
	}

	uint32_t RtpStreamRecv::GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		return this->transmissionCounter.GetBitrate(nowMs, spatialLayer, temporalLayer);
	}

	uint32_t RtpStreamRecv::GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)
	{
		return this->transmissionCounter.GetSpatialLayerBitrate(nowMs, spatialLayer);
	}

	uint32_t
	RtpStreamRecv::GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		return this->transmissionCounter.GetLayerBitrate(nowMs, spatialLayer, temporalLayer);
	}

	void RtpStreamRecv::OnTimer(TimerHandle* /*timer*/)
	{
		// While inactive, UpdateScore keeps moving its baselines but adds no interval score.
		this->inactive = true;

		if (GetScore() != 0u)
		{
			LogWarnTag2(
				rtp, score, "RTP inactivity detected, resetting score to 0 [ssrc:%u]", this->params.ssrc);
		}

		// The history is cleared too, so recovery in MarkActive starts from a fresh 10.
		ResetScore(0u, true);
	}

	void RtpStreamRecv::OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers)
	{
		Assert(this->params.useNack, "NACK required but not supported");

		LogDebugTag(
			rtx, "triggering NACK [ssrc:%u, first seq:%hu, num packets:%zu]", this->params.ssrc,
			seqNumbers.front(), seqNumbers.size());

		RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem> packet(0u, this->params.ssrc);
		uint64_t nackedPackets { 0u };

		// RFC 4585 section 6.2.1: each item covers its PID and the 16 numbers
		// after it.
		for (auto it = seqNumbers.begin(); it != seqNumbers.end();)
		{
			const uint16_t packetId = *it;
			uint16_t lostPacketBitmask { 0u };

			for (++it; it != seqNumbers.end(); ++it)
			{
				// Numbers are taken in the given order; the uint16 cast keeps wraparound right, so
				// 65535 followed by 0 gives shift 0, and a gap above 16 starts a new item.
				const auto shift = static_cast<uint16_t>(*it - packetId - 1u);

				if (shift > 15u)
				{
					break;
				}

				lostPacketBitmask |= static_cast<uint16_t>(1u << shift);
			}

			// Example: 100, 101, 103, 120 give PID 100 with mask 5 (bits for 101 and 103), then
			// PID 120 with mask 0, counting 4 packets.
			packet.AddItem(new RTC::RTCP::FeedbackRtpNackItem(packetId, lostPacketBitmask));
			nackedPackets += 1u + static_cast<uint64_t>(std::popcount(lostPacketBitmask));
		}

		// An oversized packet is dropped without counting, as it would not fit the shared
		// serialization buffer.
		if (packet.GetSize() > RTC::RTCP::SerializationBufferSize)
		{
			LogWarnTag(rtx, "cannot send RTCP NACK packet, size too big (%zu bytes)", packet.GetSize());

			return;
		}

		++this->nackCount;
		this->nackPacketCount += nackedPackets;
		SendRtcpPacket(&packet);
	}

	void RtpStreamRecv::OnNackGeneratorKeyFrameRequired()
	{
		LogDebugTag(rtx, "requesting key frame [ssrc:%u]", this->params.ssrc);

		RequestKeyFrame();
	}

	void RtpStreamRecv::ProcessCodec(RTC::RTP::Packet* packet)
	{
		using Type = RTC::RtpCodecMimeType::Type;
		using Subtype = RTC::RtpCodecMimeType::Subtype;

		// Any type takes any subtype: "audio/VP8" must not get VP8 parsing (which
		// may rewrite the payload), nor "video/opus" the Opus parser.
		if (this->params.mimeType.type == Type::AUDIO)
		{
			switch (this->params.mimeType.subtype)
			{
				case Subtype::OPUS:
				case Subtype::MULTIOPUS:
					RTC::RTP::Codecs::Opus::ProcessRtpPacket(packet);
					break;
				default:
					break;
			}

			return;
		}

		switch (this->params.mimeType.subtype)
		{
			case Subtype::VP8:
				RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet);
				break;
			case Subtype::VP9:
				RTC::RTP::Codecs::VP9::ProcessRtpPacket(packet);
				break;
			case Subtype::H264:
				// H264 and AV1 parsing get the stream's template dependency structure, a member
				// that lives as long as the stream.
				RTC::RTP::Codecs::H264::ProcessRtpPacket(packet, this->templateDependencyStructure);
				break;
			case Subtype::AV1:
				RTC::RTP::Codecs::AV1::ProcessRtpPacket(packet, this->templateDependencyStructure);
				break;
			default:
				break;
		}
	}

	void RtpStreamRecv::CalculateJitter(uint32_t rtpTimestamp)
	{
		// RFC 3550 section 6.4.1, in RTP timestamp units.
		const auto arrival =
			static_cast<uint32_t>((uint64_t { this->params.clockRate } * DepLibUV::NowMs()) / 1000u);
		const auto newTransit = static_cast<int32_t>(arrival - rtpTimestamp);

		// A transit of 0 means none yet, also after Pause; a real transit of exactly 0 is treated
		// the same and skips the jitter update.
		if (this->transit == 0)
		{
			this->transit = newTransit;

			return;
		}

		// The difference of two transits wraps like the timestamps they come from.
		const auto difference = static_cast<int32_t>(
			static_cast<uint32_t>(newTransit) - static_cast<uint32_t>(this->transit));
		const int64_t d = std::abs(int64_t { difference });

		this->transit = newTransit;
		// Jitter moves a sixteenth of the way toward the absolute difference: from 0, a difference
		// of 1600 gives 100.
		this->jitter = static_cast<float>(
			(static_cast<double>(static_cast<float>(d)) - this->jitter) * 0.0625 + this->jitter);
	}

	void RtpStreamRecv::MarkActive(const RTC::RTP::Packet* packet)
	{
		// Padding-only packets are bandwidth probes, not a sign of a live sender.
		if (packet->GetPayloadLength() == 0u)
		{
			return;
		}

		if (this->inactive)
		{
			this->inactive = false;
			// Coming back from inactivity restarts the score at 10 with an empty history.
			ResetScore(10u, true);
		}

		if (this->inactivityTimer)
		{
			this->inactivityTimer->Restart();
		}
	}

	void RtpStreamRecv::UpdateScore()
	{
		const uint32_t expected = GetExpectedPackets();
		const auto received = static_cast<uint32_t>(this->mediaPacketCounter.GetPacketCount());
		// Signed: a re-sync after a sender restart lowers the expected count.
		const int64_t expectedInterval = int64_t { expected } - this->expectedAtLastScore;
		const int64_t receivedInterval = int64_t { received } - this->receivedAtLastScore;
		auto repaired = static_cast<uint32_t>(this->packetsRepaired - this->repairedAtLastScore);
		const auto retransmitted =
			static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedAtLastScore);

		// Baselines advance before the inactive check, so the interval after recovery excludes the
		// dead time.
		this->expectedAtLastScore = expected;
		this->receivedAtLastScore = received;
		this->repairedAtLastScore = this->packetsRepaired;
		this->retransmittedAtLastScore = this->packetsRetransmitted;

		if (this->inactive)
		{
			return;
		}

		if (expectedInterval == 0)
		{
			// No packet expected, as when the sender sends nothing, counts as a perfect interval.
			RtpStream::UpdateScore(10u);

			return;
		}

		// Example: 110 expected and 100 received give total 100, lost 10; 300 expected and 100
		// received cap lost at 100.
		const auto total = static_cast<uint32_t>(std::max<int64_t>(receivedInterval, 0));
		auto lost = static_cast<uint32_t>(
			std::min<int64_t>(std::max<int64_t>(expectedInterval - receivedInterval, 0), total));

		// Example: lost 2, repaired 3 raises lost to 3 without RTX; with RTX, repaired drops to 2.
		if (repaired > lost)
		{
			// With RTX a repair may come for a packet counted lost in an earlier
			// interval; without RTX every repaired packet was missing here.
			if (this->rtxStream)
			{
				repaired = lost;
			}
			else
			{
				lost = repaired;
			}
		}

		RtpStream::UpdateScore(ComputeIntervalScore(total, lost, repaired, retransmitted));
	}

	void RtpStreamRecv::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		// The packet is serialized into the shared buffer before the listener gets it.
		packet->Serialize(RTC::RTCP::SerializationBuffer);
		GetListener()->OnRtpStreamSendRtcpPacket(this, packet);
	}
} // namespace RTC::RTP
