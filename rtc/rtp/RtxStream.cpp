// Validates and counts the packets of one RTX SSRC and builds its receiver report. ReceivePacket
// runs each packet through a SequenceTracker and counts it as accepted or discarded.
// GetRtcpReceiverReport compares the tracker's expected count with the accepted count, and sender
// reports are passed on to the same ReceptionReport that builds it.
#define QV_CLASS "RTC::RTP::RtxStream"

#include "rtc/rtp/RtxStream.hpp"

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP
{
	flatbuffers::Offset<FBS::RtxStream::Params>
	RtxStream::Params::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtxStream::CreateParamsDirect(
			builder, this->ssrc, this->payloadType, this->mimeType.text.c_str(), this->clockRate,
			this->rrid.c_str(), this->cname.c_str());
	}

	// Only an RTX codec is valid here. Any other mime type aborts at construction instead of
	// producing a stream with a wrong subtype.
	RtxStream::RtxStream(const Params& initialParams) : params(initialParams)
	{
		Assert(
			this->params.mimeType.subtype == RTC::RtpCodecMimeType::Subtype::RTX,
			"mimeType.subtype is not RTX");
	}

	flatbuffers::Offset<FBS::RtxStream::RtxDump>
	RtxStream::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtxStream::CreateRtxDump(builder, this->params.FillBuffer(builder));
	}

	bool RtxStream::ReceivePacket(const RTC::RTP::Packet* packet)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t ts = packet->GetTimestamp();
		const uint64_t nowMs = DepLibUV::NowMs();

		// The first packet starts the tracker and is accepted without a verdict, so it can never
		// be refused as a jump.
		if (!this->sequence.IsStarted())
		{
			this->sequence.Start(seq, ts, nowMs);
			++this->packetsCount;

			return true;
		}

		// MISORDERED is accepted and counted although maxSeq stays put. RESYNC is also accepted,
		// because the tracker has just restarted its counting from this packet.
		switch (this->sequence.Update(seq, ts, nowMs))
		{
			case SequenceTracker::Verdict::IN_ORDER:
			case SequenceTracker::Verdict::MISORDERED:
				break;
			case SequenceTracker::Verdict::RESYNC:
				LogWarnTag(
					rtx, "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%hu]", this->params.ssrc,
					seq);
				break;
			// The tracker keeps seq + 1 as the confirming number. For example, after a BAD at 9000
			// the next packet numbered 9001 is accepted as RESYNC.
			case SequenceTracker::Verdict::BAD:
				LogWarnTag(
					rtx, "bad sequence number, ignoring packet [ssrc:%u, seq:%hu]", this->params.ssrc, seq);
				++this->packetsDiscarded;
				LogWarnTag(rtx, "invalid packet [ssrc:%u, seq:%hu]", this->params.ssrc, seq);

				return false;
		}

		// This runs only for accepted packets. The newest timestamp moves only when this packet's
		// timestamp is newer in serial order.
		this->sequence.UpdateMaxPacket(ts, nowMs);
		++this->packetsCount;

		return true;
	}

	RTC::RTCP::ReceiverReport* RtxStream::GetRtcpReceiverReport()
	{
		// Every accepted packet counts, duplicates included, as RFC 3550
		// appendix A.3 counts received packets.
		this->reception.Update(
			this->sequence.GetExpectedPackets(), static_cast<uint32_t>(this->packetsCount));
		// The loss since the previous report is added to the reported total before the report is
		// built, so that report carries it.
		this->reception.AddReportedLost(this->reception.GetLostSinceLastReport());

		// RTX packets carry no media timing of their own: jitter 0.
		return this->reception.Build(
			this->params.ssrc, this->reception.GetFractionLost(), this->sequence.GetExtendedMaxSeq(), 0u);
	}

	void RtxStream::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		this->reception.ReceiveSenderReport(report);
	}
} // namespace RTC::RTP
