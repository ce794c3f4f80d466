// Tracks the missing sequence numbers of one stream and has the listener ask for them.
// ReceivePacket records the gap between the newest number and a newer one and asks at once for
// entries old enough. The 40 ms timer asks again for any entry whose last request is a round trip
// old. Key-frame starts let the list be cut when it would grow too long; failing that, the list is
// cleared and a key frame is requested.
#define QV_CLASS "RTC::NackGenerator"

#include "rtc/rtp/NackGenerator.hpp"

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	NackGenerator::NackGenerator(Listener* owner, uint32_t nackDelayMs)
			: listener(owner), sendNackDelayMs(nackDelayMs), timer(new TimerHandle(this))
	{
	}

	NackGenerator::~NackGenerator()
	{
		delete this->timer;
	}

	bool NackGenerator::ReceivePacket(const RTC::RTP::Packet* packet, bool isRecovered)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const bool isKeyFrame = packet->IsKeyFrame();

		if (!this->started)
		{
			this->started = true;
			this->lastSeq = seq;

			if (isKeyFrame)
			{
				this->keyFrameSeqs.insert(seq);
			}

			return false;
		}

		if (seq == this->lastSeq)
		{
			return false;
		}

		// An older packet: a reordered one, or the answer to a NACK.
		if (IsOlder(seq, this->lastSeq))
		{
			// True only when this number was being asked for; erasing it stops any further request
			// for it.
			return this->nackList.erase(seq) != 0u;
		}

		RemoveOldEntries(seq);

		if (isKeyFrame)
		{
			this->keyFrameSeqs.insert(seq);
		}

		if (isRecovered && !this->recoveredSeqs.insert(seq).second)
		{
			return false;
		}

		// Every number strictly between lastSeq and seq is missing. Example: lastSeq 10 and seq 14
		// record 11, 12 and 13; lastSeq 10 and seq 11 record nothing.
		AddPacketsToNackList(static_cast<uint16_t>(this->lastSeq + 1u), seq);
		this->lastSeq = seq;

		GetNackBatch(NackFilter::SEQ);
		SendBatch();

		if (!this->timer->IsActive())
		{
			ArmTimer();
		}

		return isRecovered;
	}

	void NackGenerator::Reset()
	{
		// The timer keeps running; its next tick finds the list empty and stops it.
		this->nackList.clear();
		this->keyFrameSeqs.clear();
		this->recoveredSeqs.clear();
		this->oldestUnsentSeq.reset();
		this->started = false;
		this->lastSeq = 0u;
	}

	void NackGenerator::OnTimer(TimerHandle* /*timer*/)
	{
		GetNackBatch(NackFilter::TIME);
		SendBatch();
		ArmTimer();
	}

	void NackGenerator::RemoveOldEntries(uint16_t seq)
	{
		const auto oldest = static_cast<uint16_t>(seq - MaxPacketAge);

		this->nackList.erase(this->nackList.begin(), this->nackList.lower_bound(oldest));
		this->keyFrameSeqs.erase(this->keyFrameSeqs.begin(), this->keyFrameSeqs.lower_bound(oldest));
		this->recoveredSeqs.erase(this->recoveredSeqs.begin(), this->recoveredSeqs.lower_bound(oldest));
	}

	void NackGenerator::AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd)
	{
		// The count wraps with the numbers. Example: seqStart 65534 and seqEnd 2 give 4 (65534,
		// 65535, 0 and 1).
		const auto count = static_cast<uint16_t>(seqEnd - seqStart);

		// Each pass drops the entries before the oldest key frame that cuts anything. When none
		// does, the list is dropped, this gap goes unrecorded and a key frame is requested.
		while (this->nackList.size() + count > MaxNackPackets)
		{
			if (RemoveNackItemsUntilKeyFrame())
			{
				continue;
			}

			LogWarnTag(
				rtx, "NACK list full, clearing it and requesting a key frame [seqEnd:%hu]", seqEnd);

			this->nackList.clear();
			this->oldestUnsentSeq.reset();
			this->listener->OnNackGeneratorKeyFrameRequired();

			return;
		}

		// An in-order packet adds nothing and needs no time.
		if (count == 0u)
		{
			return;
		}

		const uint64_t nowMs = DepLibUV::NowMs();

		for (uint16_t seq = seqStart; seq != seqEnd; ++seq)
		{
			if (this->recoveredSeqs.contains(seq))
			{
				continue;
			}

			NackInfo info { nowMs, seq, seq, 0u, 0u };
			const bool inserted = this->nackList.emplace(seq, info).second;

			Assert(inserted, "packet already in the NACK list");

			if (!this->oldestUnsentSeq)
			{
				this->oldestUnsentSeq = seq;
			}
		}
	}

	bool NackGenerator::RemoveNackItemsUntilKeyFrame()
	{
		// Example: key frames 50 and 80 with entries 40 to 45 and 60 erase 40 to 45 and return
		// true. If no entry is older than 50, key frame 50 is dropped and 80 is tried.
		while (!this->keyFrameSeqs.empty())
		{
			const uint16_t keyFrameSeq = *this->keyFrameSeqs.begin();
			const auto firstKept = this->nackList.lower_bound(keyFrameSeq);

			if (firstKept != this->nackList.begin())
			{
				this->nackList.erase(this->nackList.begin(), firstKept);

				return true;
			}

			this->keyFrameSeqs.erase(this->keyFrameSeqs.begin());
		}

		return false;
	}

	void NackGenerator::GetNackBatch(NackFilter filter)
	{
		this->batch.clear();

		// Only never-sent entries can be due on arrival, and they are the newest.
		if (filter == NackFilter::SEQ && !this->oldestUnsentSeq)
		{
			return;
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		const uint32_t retryIntervalMs = this->rtt != 0u ? this->rtt : DefaultRtt;

		auto it = filter == NackFilter::SEQ ? this->nackList.lower_bound(*this->oldestUnsentSeq)
																				: this->nackList.begin();
		std::optional<uint16_t> stillUnsentSeq;

		while (it != this->nackList.end())
		{
			NackInfo& info = it->second;

			// Entries younger than the delay wait. Entries are recorded in order, so the first one
			// met is the oldest that waits. Example: with a delay of 20, an entry made at 1000
			// still waits at 1010.
			if (this->sendNackDelayMs > 0u && nowMs - info.createdAtMs < this->sendNackDelayMs)
			{
				if (!stillUnsentSeq)
				{
					stillUnsentSeq = info.seq;
				}

				++it;

				continue;
			}

			// On arrival only never-sent entries are due. On the timer, entries last asked for at
			// least retryIntervalMs ago are due as well. Example: sent at 1000 with the 100 ms
			// default, it is due again at 1100.
			const bool due = filter == NackFilter::SEQ
												 ? info.sentAtMs == 0u && !IsOlder(this->lastSeq, info.sendAtSeq)
												 : info.sentAtMs == 0u || nowMs - info.sentAtMs >= retryIntervalMs;

			if (!due)
			{
				++it;

				continue;
			}

			this->batch.push_back(info.seq);
			++info.retries;
			info.sentAtMs = nowMs;

			// The request that reaches MaxNackRetries is still sent, and then the entry is erased.
			if (info.retries < MaxNackRetries)
			{
				++it;

				continue;
			}

			if (filter == NackFilter::SEQ)
			{
				LogWarnTag(
					rtx,
					"sequence number removed from the NACK list due to max retries [filter:seq, seq:%hu]",
					info.seq);
			}
			else
			{
				LogWarnTag(
					rtx,
					"sequence number removed from the NACK list due to max retries [filter:time, seq:%hu]",
					info.seq);
			}

			it = this->nackList.erase(it);
		}

		// Every never-sent entry that was old enough went into this batch, so the oldest still
		// unsent is the oldest held back by the delay, or none.
		this->oldestUnsentSeq = stillUnsentSeq;
	}

	void NackGenerator::SendBatch()
	{
		if (!this->batch.empty())
		{
			this->listener->OnNackGeneratorNackRequired(this->batch);
		}
	}

	// A one-shot 40 ms tick while entries remain, re-armed by OnTimer after each tick; an empty
	// list stops the timer.
	void NackGenerator::ArmTimer()
	{
		if (this->nackList.empty())
		{
			this->timer->Stop();
		}
		else
		{
			this->timer->Start(TimerIntervalMs, 0u);
		}
	}
} // namespace RTC
