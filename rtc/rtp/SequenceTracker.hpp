#pragma once

#include <cstdint>

namespace RTC::RTP
{
	// Sequence-number state of one received SSRC (RFC 3550 appendix A.1): the
	// highest number seen, the count of wraps, the base of the expected-packet
	// count and the candidate number that confirms a sender restart; plus the
	// newest RTP timestamp seen. Media and RTX streams both validate with it and
	// differ only in what they log and do around each verdict.
	class SequenceTracker
	{
	public:
		// RFC 3550 appendix A.1: a jump forward up to MaxDropout is a gap, up to
		// MaxMisorder back is reordering; anything else is a jump to confirm.
		static constexpr uint16_t MaxDropout { 3000u };
		static constexpr uint16_t MaxMisorder { 1500u };
		static constexpr uint32_t SeqMod { 1u << 16 };
		// Out of the 16-bit range, so no sequence number can match it.
		static constexpr uint32_t NoBadSeq { SeqMod + 1u };

		enum class Verdict : uint8_t
		{
			// Newer than maxSeq within the dropout window; maxSeq moved.
			IN_ORDER,
			// Behind maxSeq within the misorder window; nothing changed.
			MISORDERED,
			// The packet after a refused jump: the sender restarted; counting starts
			// again from it.
			RESYNC,
			// A jump, refused until the next packet confirms it.
			BAD
		};

	public:
		// Serial comparison of RTP timestamps: `ts` is newer than `reference` when
		// it lies less than half the 32-bit range ahead of it.
		static bool IsNewerTimestamp(uint32_t ts, uint32_t reference)
		{
			const uint32_t delta = ts - reference;

			return delta != 0u && delta < 0x80000000u;
		}

	public:
		bool IsStarted() const { return this->started; }
		// The first packet is in order by definition and never counts as a wrap.
		void Start(uint16_t seq, uint32_t ts, uint64_t nowMs);
		Verdict Update(uint16_t seq, uint32_t ts, uint64_t nowMs);
		void SetMaxPacket(uint32_t ts, uint64_t nowMs)
		{
			this->maxPacketTs = ts;
			this->maxPacketMs = nowMs;
		}
		// Takes `ts` when it is newer than the newest seen.
		void UpdateMaxPacket(uint32_t ts, uint64_t nowMs)
		{
			if (IsNewerTimestamp(ts, this->maxPacketTs))
			{
				SetMaxPacket(ts, nowMs);
			}
		}

		uint16_t GetMaxSeq() const { return this->maxSeq; }
		uint32_t GetCycles() const { return this->cycles; }
		uint32_t GetBaseSeq() const { return this->baseSeq; }
		uint32_t GetBadSeq() const { return this->badSeq; }
		uint32_t GetMaxPacketTs() const { return this->maxPacketTs; }
		uint64_t GetMaxPacketMs() const { return this->maxPacketMs; }
		// RFC 3550 appendix A.3, in 32 bits as it travels in receiver reports;
		// nothing is expected before the first packet.
		uint32_t GetExpectedPackets() const
		{
			return this->started ? this->cycles + this->maxSeq - this->baseSeq + 1u : 0u;
		}
		uint32_t GetExtendedMaxSeq() const { return this->cycles + this->maxSeq; }

	private:
		bool started { false };
		uint16_t maxSeq { 0u };
		// A multiple of SeqMod.
		uint32_t cycles { 0u };
		uint32_t baseSeq { 0u };
		uint32_t badSeq { 0u };
		uint32_t maxPacketTs { 0u };
		uint64_t maxPacketMs { 0u };
	};
} // namespace RTC::RTP
