// Holds the state every RTP stream shares and the rules for updating it. A stream's first packet
// starts the SequenceTracker, and each later one is checked against it: misordered and re-synced
// packets are accepted, and bad ones are counted as discarded. Subclasses turn packet figures into
// an interval score with ComputeIntervalScore and feed it to UpdateScore. UpdateScore keeps a
// bounded, recency-weighted history and tells the listener only when the rounded average changes.
// The dump and stats writers serialise parameters, counters and the optional RTX stream, which
// SetRtx builds from this stream's own parameters.
#define QV_CLASS "RTC::RTP::RtpStream"

#include "rtc/rtp/RtpStream.hpp"

#include <cmath>

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP
{
	/* Class methods. */

	uint8_t RtpStream::ComputeIntervalScore(
		uint32_t total, uint32_t lost, uint32_t repaired, uint32_t retransmitted)
	{
		Assert(repaired <= retransmitted, "repaired packets cannot be more than retransmitted ones");

		if (total == 0u)
		{
			return 0u;
		}

		const float repairedRatio = static_cast<float>(repaired) / static_cast<float>(total);
		// The weight falls as repairs make up more of the interval: a repaired share of 0.05 gives
		// about 0.82.
		double repairedWeight = std::pow(static_cast<double>(1.0f / (repairedRatio + 1.0f)), 4.0);

		// Repairs count fully only when every retransmission repaired something.
		if (retransmitted > 0u)
		{
			// Example: total 100, lost 10, repaired 5 and retransmitted 10 give 0.82 times 0.5,
			// about 0.41, so 10 minus 5 times 0.41 leaves 7.9 effective losses.
			repairedWeight *= static_cast<float>(repaired) / static_cast<float>(retransmitted);
		}

		// The cast truncates toward zero, so 7.9 counts as 7 lost.
		const auto effectiveLost = static_cast<int64_t>(
			static_cast<double>(lost) - (static_cast<double>(repaired) * repairedWeight));
		const float deliveredRatio =
			static_cast<float>(int64_t { total } - effectiveLost) / static_cast<float>(total);

		// Delivering 93 of 100 gives 0.93 to the fourth, about 0.748, which rounds to 7.
		return static_cast<uint8_t>(
			std::lround(std::pow(static_cast<double>(deliveredRatio), 4.0) * 10.0));
	}

	flatbuffers::Offset<FBS::RtpStream::Params>
	RtpStream::Params::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// An RTX SSRC of 0 leaves both RTX fields absent in the buffer instead of writing zeros.
		const bool hasRtx = this->rtxSsrc != 0u;

		return FBS::RtpStream::CreateParamsDirect(
			builder, static_cast<uint32_t>(this->encodingIdx), this->ssrc, this->payloadType,
			this->mimeType.text.c_str(), this->clockRate, this->rid.c_str(), this->cname.c_str(),
			hasRtx ? flatbuffers::Optional<uint32_t>(this->rtxSsrc) : flatbuffers::nullopt,
			hasRtx ? flatbuffers::Optional<uint8_t>(this->rtxPayloadType) : flatbuffers::nullopt,
			this->useNack, this->usePli, this->useFir, this->useInBandFec, this->useDtx,
			this->spatialLayers, this->temporalLayers);
	}

	/* Instance methods. */

	RtpStream::RtpStream(Listener* owner, const Params& initialParams, uint8_t initialScore)
			: listener(owner), params(initialParams), score(initialScore), activeFromMs(DepLibUV::NowMs())
	{
	}

	flatbuffers::Offset<FBS::RtpStream::Dump>
	RtpStream::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto paramsOffset = this->params.FillBuffer(builder);
		// A default offset leaves the RTX dump unset when there is no RTX stream.
		const auto rtxOffset = this->rtxStream ? this->rtxStream->FillBuffer(builder)
																					 : flatbuffers::Offset<FBS::RtxStream::RtxDump>();

		return FBS::RtpStream::CreateDump(builder, paramsOffset, this->score, rtxOffset);
	}

	flatbuffers::Offset<FBS::RtpStream::Stats>
	RtpStream::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const bool isVideo = this->params.mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO;
		const bool hasRtxSsrc = this->params.rtxSsrc != 0u;

		// An empty rid is written as absent, a negative RTT as 0, and RTX discards come from the
		// RTX stream when there is one.
		const auto baseStats = FBS::RtpStream::CreateBaseStatsDirect(
			builder, DepLibUV::NowMs(), this->params.ssrc,
			isVideo ? FBS::RtpParameters::MediaKind::VIDEO : FBS::RtpParameters::MediaKind::AUDIO,
			this->params.mimeType.text.c_str(), this->packetsLost, this->fractionLost,
			static_cast<uint32_t>(this->jitter), this->packetsDiscarded, this->packetsRetransmitted,
			this->packetsRepaired, this->nackCount, this->nackPacketCount, this->pliCount, this->firCount,
			this->params.rid.empty() ? nullptr : this->params.rid.c_str(),
			hasRtxSsrc ? flatbuffers::Optional<uint32_t>(this->params.rtxSsrc) : flatbuffers::nullopt,
			this->rtxStream ? this->rtxStream->GetPacketsDiscarded() : 0u,
			this->rtt > 0.0f ? this->rtt : 0.0f, this->score);

		return FBS::RtpStream::CreateStats(
			builder, FBS::RtpStream::StatsData::BaseStats, baseStats.Union());
	}

	void RtpStream::SetRtx(uint8_t payloadType, uint32_t ssrc)
	{
		this->params.rtxPayloadType = payloadType;
		this->params.rtxSsrc = ssrc;

		// The RTX stream mirrors this stream's kind, clock rate, rid (as its rrid) and cname, with
		// RTX as its subtype; assigning the new pointer destroys any previous RTX stream and its
		// counters.
		RtxStream::Params rtxParams;

		rtxParams.ssrc = ssrc;
		rtxParams.payloadType = payloadType;
		rtxParams.mimeType.type = this->params.mimeType.type;
		rtxParams.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::RTX;
		rtxParams.mimeType.UpdateMimeType();
		rtxParams.clockRate = this->params.clockRate;
		rtxParams.rrid = this->params.rid;
		rtxParams.cname = this->params.cname;

		this->rtxStream = std::make_unique<RtxStream>(rtxParams);
	}

	bool RtpStream::ReceiveStreamPacket(const RTC::RTP::Packet* packet)
	{
		// One time for every step of this packet that records "now".
		const uint64_t nowMs = DepLibUV::NowMs();

		// The first packet only anchors the tracker and is always accepted, with no sequence
		// check.
		if (!this->sequence.IsStarted())
		{
			this->sequence.Start(packet->GetSequenceNumber(), packet->GetTimestamp(), nowMs);

			return true;
		}

		if (!UpdateSeq(packet, nowMs))
		{
			LogWarnTag(
				rtp, "invalid packet [ssrc:%u, seq:%hu]", packet->GetSsrc(), packet->GetSequenceNumber());

			return false;
		}

		// Reached for in-order, misordered and re-synced packets alike, with the same time read
		// above.
		this->sequence.UpdateMaxPacket(packet->GetTimestamp(), nowMs);

		return true;
	}

	void RtpStream::ResetScore(uint8_t newScore, bool notify)
	{
		// With the history empty, the next interval score alone sets the stream score.
		this->scores.clear();

		SetScore(newScore, notify);
	}

	void RtpStream::PacketRetransmitted(const RTC::RTP::Packet* /*packet*/)
	{
		++this->packetsRetransmitted;
	}

	void RtpStream::PacketRepaired(const RTC::RTP::Packet* /*packet*/)
	{
		++this->packetsRepaired;
	}

	uint64_t RtpStream::GetActiveMs() const
	{
		// Time since construction or since the score last rose from 0.
		return DepLibUV::NowMs() - this->activeFromMs;
	}

	bool RtpStream::UpdateSeq(const RTC::RTP::Packet* packet, uint64_t nowMs)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t ts = packet->GetTimestamp();

		switch (this->sequence.Update(seq, ts, nowMs))
		{
			case SequenceTracker::Verdict::IN_ORDER:
			{
				const uint32_t maxPacketTs = this->sequence.GetMaxPacketTs();

				// A sender may rebase its timestamps without a sequence jump; follow it
				// so that later packets compare against the new clock.
				if (SequenceTracker::IsNewerTimestamp(maxPacketTs, ts))
				{
					LogDebugTag(
						rtp,
						"timestamp moved backwards, updating [ssrc:%u, seq:%hu, old maxPacketTs:%u, new "
						"maxPacketTs:%u]",
						this->params.ssrc, seq, maxPacketTs, ts);

					this->sequence.SetMaxPacket(ts, nowMs);
				}

				return true;
			}

			case SequenceTracker::Verdict::MISORDERED:
				return true;

			// The packet is still accepted; the subclass resets its own per-stream state in
			// UserOnSequenceNumberReset.
			case SequenceTracker::Verdict::RESYNC:
				LogWarnTag(
					rtp, "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%hu]", this->params.ssrc,
					seq);

				UserOnSequenceNumberReset();

				return true;

			case SequenceTracker::Verdict::BAD:
				LogWarnTag(
					rtp, "bad sequence number, ignoring packet [ssrc:%u, seq:%hu]", this->params.ssrc, seq);

				// Only BAD packets raise the discarded count.
				++this->packetsDiscarded;

				return false;
		}

		// Reached only by a value outside the four verdicts.
		return false;
	}

	void RtpStream::UpdateScore(uint8_t intervalScore)
	{
		// Dropping the oldest keeps at most 24 entries, so weights run from 1 to 24.
		if (this->scores.size() == ScoreHistorySize)
		{
			this->scores.erase(this->scores.begin());
		}

		this->scores.push_back(intervalScore);

		// Newer intervals weigh more: the i-th oldest counts i times.
		uint64_t weightedSum { 0u };
		uint64_t weights { 0u };
		uint64_t weight { 1u };

		for (const uint8_t intervalScoreInHistory : this->scores)
		{
			weightedSum += weight * intervalScoreInHistory;
			weights += weight;
			++weight;
		}

		// Example: history 10, 10, 4 gives (1*10 + 2*10 + 3*4) / 6 = 7, where a plain average
		// would give 8.
		const auto newScore = static_cast<uint8_t>(
			std::lround(static_cast<double>(weightedSum) / static_cast<double>(weights)));

		// An unchanged rounded score is neither logged nor reported.
		if (newScore == this->score)
		{
			return;
		}

		LogDebugTag(
			score,
			"[added score:%hhu, previous computed score:%hhu, new computed score:%hhu] (calling "
			"listener)",
			intervalScore, this->score, newScore);

		SetScore(newScore, true);
	}

	void RtpStream::SetScore(uint8_t newScore, bool notify)
	{
		const uint8_t previousScore = this->score;

		if (newScore == previousScore)
		{
			return;
		}

		this->score = newScore;

		// Leaving 0 restarts the active time that GetActiveMs measures.
		if (previousScore == 0u)
		{
			this->activeFromMs = DepLibUV::NowMs();
		}

		if (notify)
		{
			// The new score is stored before the listener runs, so GetScore inside the callback
			// already returns it.
			this->listener->OnRtpStreamScore(this, newScore, previousScore);
		}
	}
} // namespace RTC::RTP
