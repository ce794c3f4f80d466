#include "rtc/rtp/SequenceTracker.hpp"

namespace RTC::RTP
{
	void SequenceTracker::Start(uint16_t seq, uint32_t ts, uint64_t nowMs)
	{
		this->started = true;
		this->baseSeq = seq;
		// As if the packet before it had been the highest: this one is then in
		// order, without a wrap even for sequence number 0.
		this->maxSeq = seq;
		this->badSeq = NoBadSeq;
		SetMaxPacket(ts, nowMs);
	}

	SequenceTracker::Verdict SequenceTracker::Update(uint16_t seq, uint32_t ts, uint64_t nowMs)
	{
		const auto udelta = static_cast<uint16_t>(seq - this->maxSeq);

		if (udelta < MaxDropout)
		{
			if (seq < this->maxSeq)
			{
				this->cycles += SeqMod;
			}

			this->maxSeq = seq;

			return Verdict::IN_ORDER;
		}

		if (udelta > SeqMod - MaxMisorder)
		{
			return Verdict::MISORDERED;
		}

		if (seq == this->badSeq)
		{
			this->baseSeq = seq;
			this->maxSeq = seq;
			this->badSeq = NoBadSeq;
			SetMaxPacket(ts, nowMs);

			return Verdict::RESYNC;
		}

		this->badSeq = (uint32_t { seq } + 1u) & (SeqMod - 1u);

		return Verdict::BAD;
	}
} // namespace RTC::RTP
