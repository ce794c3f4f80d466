// The send side of one consumer's SSRC. Forwarded packets are counted and, when NACK is enabled,
// stored for retransmission. NACKs are answered by resending stored copies, RTX-encoded when an
// RTX stream is set. Receiver reports supply RTT, loss and jitter and rescore the stream, and
// sender reports, SDES chunks and DLRR blocks are built on request. ReceiveNack handles one NACK
// item at a time: FillRetransmissionContainer picks the stored items into a thread-local list,
// then Retransmit rewrites each shared packet for this stream, hands it to the listener and
// restores it. Pause and sequence number resets empty the retransmission buffer.
#define QV_CLASS "RTC::RTP::RtpStreamSend"

#include "rtc/rtp/RtpStreamSend.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "rtc/rtcp/SdesItem.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/NtpTime.hpp"

namespace RTC::RTP
{
	namespace
	{
		// The items of one NACK item, null-terminated. Every send stream of the
		// thread fills it within one ReceiveNack call, so one suffices.
		thread_local std::array<RetransmissionBuffer::Item*, RtpStreamSend::MaxNackItemPackets + 1u>
			RetransmissionContainer {};

		// How long stored packets stay retransmittable: the video limit for video, the audio limit
		// for every other media type.
		uint32_t maxRetransmissionDelayMs(const RTC::RtpCodecMimeType& mimeType)
		{
			return mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO
							 ? RtpStreamSend::VideoMaxRetransmissionDelayMs
							 : RtpStreamSend::AudioMaxRetransmissionDelayMs;
		}
	} // namespace

	// The retransmission buffer exists only with NACK. Every path checks it for null, so without
	// NACK packets are counted but never stored, and NACKs are only logged.
	RtpStreamSend::RtpStreamSend(
		Listener* owner, const Params& streamParams, const std::string& consumerMid)
			: RtpStream(owner, streamParams, 10u), mid(consumerMid),
				transmissionCounter(/*ignorePaddingOnly*/ true, TransmissionWindowMs)
	{
		if (this->params.useNack)
		{
			this->retransmissionBuffer = std::make_unique<RetransmissionBuffer>(
				MaxRetransmissionItems, maxRetransmissionDelayMs(this->params.mimeType),
				this->params.clockRate);
		}
	}

	RtpStreamSend::~RtpStreamSend() = default;

	flatbuffers::Offset<FBS::RtpStream::Stats>
	RtpStreamSend::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = DepLibUV::NowMs();
		// The common stream stats are built first, since the send stats table embeds their offset.
		const auto base = RtpStream::FillBufferStats(builder);
		const auto sendStats = FBS::RtpStream::CreateSendStats(
			builder, base, this->transmissionCounter.GetPacketCount(),
			this->transmissionCounter.GetBytes(), this->transmissionCounter.GetBitrate(nowMs));

		return FBS::RtpStream::CreateStats(
			builder, FBS::RtpStream::StatsData::SendStats, sendStats.Union());
	}

	void RtpStreamSend::SetRtx(uint8_t payloadType, uint32_t ssrc)
	{
		RtpStream::SetRtx(payloadType, ssrc);

		// A random start, as for any RTP sequence (RFC 3550 section 5.1).
		this->rtxSeq = Utils::Crypto::GetRandomInRange<uint16_t>(0u, 0xFFFFu);
	}

	// Stored packets from before the pause are dropped so later NACKs cannot resend them, and the
	// jitter taken from receiver reports starts again from 0.
	void RtpStreamSend::Pause()
	{
		if (this->retransmissionBuffer)
		{
			this->retransmissionBuffer->Clear();
		}

		this->jitter = 0.0f;
	}

	void RtpStreamSend::Resume() {}

	uint32_t RtpStreamSend::GetBitrate(uint64_t nowMs)
	{
		return this->transmissionCounter.GetBitrate(nowMs);
	}

	// The send side keeps one counter without layers, so every layered bitrate query aborts.
	uint32_t
	RtpStreamSend::GetBitrate(uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
	{
		Abort("invalid method call");
	}

	uint32_t RtpStreamSend::GetSpatialLayerBitrate(uint64_t /*nowMs*/, uint8_t /*spatialLayer*/)
	{
		Abort("invalid method call");
	}

	uint32_t RtpStreamSend::GetLayerBitrate(
		uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
	{
		Abort("invalid method call");
	}

	// DISCARDED when the base stream rejects the packet or its sequence number is already stored.
	// ACCEPTED_AND_STORED only when Insert succeeded. Every accepted packet is counted.
	RtpStreamSend::ReceivePacketResult
	RtpStreamSend::ReceivePacket(const Packet* packet, const SharedPacket& sharedPacket)
	{
		Assert(
			packet->GetSsrc() == this->params.ssrc, "RTP packet SSRC does not match the encodings SSRC");

		if (!ReceiveStreamPacket(packet))
		{
			return ReceivePacketResult::DISCARDED;
		}

		if (!this->retransmissionBuffer)
		{
			this->transmissionCounter.Update(packet);

			return ReceivePacketResult::ACCEPTED;
		}

		// Sent already: sending it twice would only count it twice.
		if (this->retransmissionBuffer->Get(packet->GetSequenceNumber()))
		{
			return ReceivePacketResult::DISCARDED;
		}

		const bool stored = this->retransmissionBuffer->Insert(packet, sharedPacket);

		this->transmissionCounter.Update(packet);

		return stored ? ReceivePacketResult::ACCEPTED_AND_STORED : ReceivePacketResult::ACCEPTED;
	}

	// Each NACK item asks for its packet ID plus one packet per set BLP bit, e.g. bitmask 0x0005
	// has 2 bits set, so 3 packets. The container is shared, so it is drained fully before the
	// next item refills it.
	void RtpStreamSend::ReceiveNack(const NackPacket* nackPacket)
	{
		++this->nackCount;

		for (auto it = nackPacket->Begin(); it != nackPacket->End(); ++it)
		{
			const auto* nackItem = *it;
			const uint16_t bitmask = nackItem->GetLostPacketBitmask();

			this->nackPacketCount += 1u + static_cast<uint64_t>(std::popcount(bitmask));

			FillRetransmissionContainer(nackItem->GetPacketId(), bitmask);

			// The container has one slot more than MaxNackItemPackets, so a null terminator always
			// ends the list.
			for (auto* item : RetransmissionContainer)
			{
				if (!item)
				{
					break;
				}

				Retransmit(item);
			}
		}
	}

	// Key frame requests are only counted here; other feedback types are ignored.
	void RtpStreamSend::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType)
	{
		switch (messageType)
		{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
				++this->pliCount;
				break;
			case RTC::RTCP::FeedbackPs::MessageType::FIR:
				++this->firCount;
				break;
			default:
				break;
		}
	}

	void RtpStreamSend::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
	{
		// RTT comes from the report's LSR and DLSR, measured against the middle 32 bits of the
		// current NTP time.
		this->rtt = Utils::CompactNtpRttMs(
			Utils::NtpMiddle32(Utils::MsToNtp(DepLibUV::NowMs())), report->GetLastSenderReport(),
			report->GetDelaySinceLastSenderReport());
		this->packetsLost = report->GetTotalLost();
		this->fractionLost = report->GetFractionLost();
		this->jitter = static_cast<float>(report->GetJitter());

		UpdateScore(report);
	}

	void
	RtpStreamSend::ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report)
	{
		// Kept for the DLRR block that GetRtcpXrDelaySinceLastRrSsrcInfo builds later.
		this->lastRrArrivalMs = DepLibUV::NowMs();
		this->lastRrNtpMiddle = Utils::NtpMiddle32({ report->GetNtpSec(), report->GetNtpFrac() });
	}

	RTC::RTCP::SenderReport* RtpStreamSend::GetRtcpSenderReport(uint64_t nowMs)
	{
		// No sender report until at least one packet has been sent.
		if (this->transmissionCounter.GetPacketCount() == 0u)
		{
			return nullptr;
		}

		const Utils::NtpTime ntp = Utils::MsToNtp(nowMs);
		// The RTP time of now: the newest packet's timestamp moved on by the time
		// since it was sent. A caller's clock behind that packet moves it by 0.
		const uint64_t elapsedMs = nowMs > GetMaxPacketMs() ? nowMs - GetMaxPacketMs() : 0u;
		// E.g. newest timestamp 90000, 20 ms later at a 90000 Hz clock: 90000 + 20 * 90000 / 1000
		// = 91800. The result wraps to 32 bits.
		const auto rtpTs =
			static_cast<uint32_t>(GetMaxPacketTs() + (elapsedMs * this->params.clockRate) / 1000u);
		// Owned by the caller. Packet and octet counts are truncated to 32 bits and wrap.
		auto* report = new RTC::RTCP::SenderReport();

		report->SetSsrc(this->params.ssrc);
		report->SetNtpSec(ntp.seconds);
		report->SetNtpFrac(ntp.fraction);
		report->SetRtpTs(rtpTs);
		report->SetPacketCount(static_cast<uint32_t>(this->transmissionCounter.GetPacketCount()));
		report->SetOctetCount(static_cast<uint32_t>(this->transmissionCounter.GetBytes()));

		this->lastSenderReportNtpMs = nowMs;
		this->lastSenderReportTs = rtpTs;

		return report;
	}

	RTC::RTCP::DelaySinceLastRr::SsrcInfo*
	RtpStreamSend::GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs)
	{
		// Null until an XR receiver reference time report has arrived.
		if (this->lastRrArrivalMs == 0u)
		{
			return nullptr;
		}

		auto* ssrcInfo = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

		ssrcInfo->SetSsrc(this->params.ssrc);
		ssrcInfo->SetLastReceiverReport(this->lastRrNtpMiddle);
		ssrcInfo->SetDelaySinceLastReceiverReport(
			Utils::MsToCompactDelay(static_cast<uint32_t>(nowMs - this->lastRrArrivalMs)));

		return ssrcInfo;
	}

	RTC::RTCP::SdesChunk* RtpStreamSend::GetRtcpSdesChunk() const
	{
		// The chunk and its CNAME item are owned by the caller.
		auto* chunk = new RTC::RTCP::SdesChunk(this->params.ssrc);

		chunk->AddItem(new RTC::RTCP::SdesItem(
			RTC::RTCP::SdesItem::Type::CNAME, this->params.cname.size(), this->params.cname.c_str()));

		return chunk;
	}

	// Stored items are looked up by sequence number, so after a reset, NACKs for new numbers must
	// not match packets stored under the old ones.
	void RtpStreamSend::UserOnSequenceNumberReset()
	{
		if (this->retransmissionBuffer)
		{
			this->retransmissionBuffer->Clear();
		}
	}

	// E.g. seq 100 with bitmask 0b101: i = 0 picks 100, i = 1 (bit 0) picks 101, i = 2 (bit 1
	// clear) skips 102, i = 3 (bit 2) picks 103. Sequence numbers wrap, so 65535 + 1 is 0.
	void RtpStreamSend::FillRetransmissionContainer(uint16_t seq, uint16_t bitmask)
	{
		// Terminated first, so the early return leaves an empty list.
		RetransmissionContainer[0] = nullptr;

		if (!this->retransmissionBuffer)
		{
			LogWarnTag(rtx, "NACK not supported");

			return;
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		// The RTT is truncated to whole milliseconds, e.g. 150.7 becomes 150. DefaultRttMs is used
		// until a receiver report gives a positive RTT.
		const auto rttMs =
			this->rtt > 0.0f ? static_cast<uint16_t>(static_cast<uint32_t>(this->rtt)) : DefaultRttMs;
		size_t count { 0u };

		for (size_t i = 0u; i < MaxNackItemPackets; ++i)
		{
			// Bit i - 1 of BLP stands for PID + i.
			if (i > 0u && (bitmask & (1u << (i - 1u))) == 0u)
			{
				continue;
			}

			const auto currentSeq = static_cast<uint16_t>(seq + i);
			auto* item = this->retransmissionBuffer->Get(currentSeq);

			if (!item)
			{
				continue;
			}

			// The first copy may still be on its way; another one now would only
			// add load.
			if (item->sentTimes > 0u && nowMs - item->resentAtMs <= rttMs)
			{
				LogDebugTag(
					rtx,
					"ignoring retransmission for a packet already resent in the last RTT ms [seq:%hu, "
					"rtt:%hu]",
					currentSeq, rttMs);

				continue;
			}

			// Set for every picked item, so the RTT guard measures from the latest resend.
			item->resentAtMs = nowMs;

			// Saturates, so a packet resent very often never looks resent for the
			// first time again.
			if (item->sentTimes < UINT8_MAX)
			{
				++item->sentTimes;
			}

			RetransmissionContainer[count++] = item;
		}

		RetransmissionContainer[count] = nullptr;
	}

	void RtpStreamSend::Retransmit(RetransmissionBuffer::Item* item)
	{
		// Every change below is made in place on the stored copy, in order: header, payload
		// encoding, MID, RTX. It is undone in reverse order after sending.
		Packet* packet = item->sharedPacket.GetPacket();

		Assert(
			packet,
			"item in retransmission container doesn't contain a packet [ssrc:%u, seq:%hu, timestamp:%u]",
			item->ssrc, item->sequenceNumber, item->timestamp);

		// The copy is shared with the other consumers of the packet: everything
		// changed for this send is put back afterwards. The payload type too, as
		// RTX decoding writes this stream's, which need not be the copy's.
		const uint8_t payloadType = packet->GetPayloadType();
		const uint32_t ssrc = packet->GetSsrc();
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();
		const bool marker = packet->HasMarker();

		packet->SetSsrc(item->ssrc);
		packet->SetSequenceNumber(item->sequenceNumber);
		packet->SetTimestamp(item->timestamp);
		packet->SetMarker(item->marker);

		if (item->encoder)
		{
			packet->EncodePayload(item->encoder.get());
		}

		// At most 8 bytes: kept inline by the string, no allocation.
		std::string originalMid;
		// The MID is rewritten only when this consumer has one and the packet carries one that
		// could be replaced. Only then is the old value put back.
		const bool midRewritten =
			!this->mid.empty() && packet->ReadMid(originalMid) && packet->UpdateMid(this->mid);

		// RTX encoding drops the padding; it is kept here and put back after
		// decoding, so that the copy stays as stored for the next retransmission
		// of any consumer.
		std::array<uint8_t, UINT8_MAX> padding;
		uint8_t paddingLength { 0u };

		if (HasRtx())
		{
			paddingLength = packet->GetPaddingLength();
			std::memcpy(
				padding.data(), packet->GetBuffer() + packet->GetLength() - paddingLength, paddingLength);

			// Incremented before use, so the first RTX packet carries the random start plus one.
			++this->rtxSeq;
			packet->RtxEncode(this->params.rtxPayloadType, this->params.rtxSsrc, this->rtxSeq);
		}

		static_cast<Listener*>(this->listener)->OnRtpStreamRetransmitRtpPacket(this, packet);

		PacketRetransmitted(packet);

		// sentTimes is 1 only on an item's first resend, so each packet counts as repaired at most
		// once.
		if (item->sentTimes == 1u)
		{
			PacketRepaired(packet);
		}

		if (HasRtx())
		{
			packet->RtxDecode(this->params.payloadType, item->ssrc);
		}

		if (paddingLength > 0u)
		{
			packet->SetPaddingLength(paddingLength);
			std::memcpy(
				packet->GetBuffer() + packet->GetLength() - paddingLength, padding.data(), paddingLength);
		}

		if (midRewritten)
		{
			packet->UpdateMid(originalMid);
		}

		if (item->encoder)
		{
			packet->RestorePayload();
		}

		packet->SetPayloadType(payloadType);
		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);
		packet->SetMarker(marker);
	}

	// Scores only the interval since the previous receiver report. E.g. 1000 sent now and 900
	// before gives 100; total lost 30 against 20 gives 10; 6 repaired gives 6.
	void RtpStreamSend::UpdateScore(const RTC::RTCP::ReceiverReport* report)
	{
		const auto sent = static_cast<uint32_t>(this->transmissionCounter.GetPacketCount());
		const auto totalLost =
			report->GetTotalLost() > 0 ? static_cast<uint32_t>(report->GetTotalLost()) : 0u;
		// Unsigned subtraction keeps the difference right when the truncated 32-bit packet count
		// wraps.
		const uint32_t sentInterval = sent - this->sentAtLastScore;
		uint32_t lostInterval =
			totalLost > this->lostAtLastScore ? totalLost - this->lostAtLastScore : 0u;
		auto repairedInterval =
			static_cast<uint32_t>(this->packetsRepaired - this->repairedAtLastScore);
		const auto retransmittedInterval =
			static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedAtLastScore);

		this->sentAtLastScore = sent;
		this->lostAtLastScore = totalLost;
		this->repairedAtLastScore = this->packetsRepaired;
		this->retransmittedAtLastScore = this->packetsRetransmitted;

		// With nothing sent in the interval there is nothing to judge, so the score is set to 10.
		if (sentInterval == 0u)
		{
			RtpStream::UpdateScore(10u);

			return;
		}

		// Lost is capped at sent and repaired at lost, so the interval score never sees more
		// losses than packets or more repairs than losses.
		if (lostInterval > sentInterval)
		{
			lostInterval = sentInterval;
		}

		if (repairedInterval > lostInterval)
		{
			repairedInterval = lostInterval;
		}

		RtpStream::UpdateScore(
			ComputeIntervalScore(sentInterval, lostInterval, repairedInterval, retransmittedInterval));
	}
} // namespace RTC::RTP
