#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SeqManager.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// Receive-side bookkeeping of the missing packets of one media stream
	// (RFC 4585 generic NACK): records every gap, decides when each missing
	// number is asked for (at once, then at most once per round-trip time, at
	// most MaxNackRetries times), keeps the list bounded by dropping what a key
	// frame makes useless, and asks for a key frame when it cannot.
	class NackGenerator : public TimerHandle::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Oldest first, never empty.
			virtual void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) = 0;
			virtual void OnNackGeneratorKeyFrameRequired() = 0;
		};

		struct NackInfo
		{
			uint64_t createdAtMs { 0u };
			uint16_t seq { 0u };
			uint16_t sendAtSeq { 0u };
			// 0: never sent.
			uint64_t sentAtMs { 0u };
			uint8_t retries { 0u };
		};

		enum class NackFilter : uint8_t
		{
			// Taken on packet arrival.
			SEQ = 0,
			// Taken on the timer.
			TIME = 1
		};

	public:
		// Older packets are useless to a decoder that already moved on.
		static constexpr uint16_t MaxPacketAge { 10000u };
		// Beyond this, asking is pointless and a key frame is cheaper.
		static constexpr size_t MaxNackPackets { 1000u };
		static constexpr uint8_t MaxNackRetries { 10u };
		static constexpr uint64_t TimerIntervalMs { 40u };
		static constexpr uint32_t DefaultRtt { 100u };

	public:
		NackGenerator(Listener* owner, uint32_t nackDelayMs);
		NackGenerator(const NackGenerator&) = delete;
		NackGenerator& operator=(const NackGenerator&) = delete;
		~NackGenerator() override;

	public:
		// For every valid media packet, and for every packet recovered through
		// RTX (`isRecovered`). True when the packet filled a recorded gap, or is a
		// recovered packet newer than any seen and not recovered before.
		bool ReceivePacket(const RTC::RTP::Packet* packet, bool isRecovered);
		void UpdateRtt(uint32_t newRtt) { this->rtt = newRtt; }
		// Forgets everything; the next packet counts as the first.
		void Reset();

		size_t GetNackListLength() const { return this->nackList.size(); }
		size_t GetKeyFrameCount() const { return this->keyFrameSeqs.size(); }
		size_t GetRecoveredCount() const { return this->recoveredSeqs.size(); }
		bool IsTimerActive() const { return this->timer->IsActive(); }
		TimerHandle* GetTimer() const { return this->timer; }

		// TimerHandle::Listener.
		void OnTimer(TimerHandle* timer) override;

	private:
		using SeqLowerThan = RTC::SeqManager<uint16_t>::SeqLowerThan;

	private:
		static bool IsOlder(uint16_t lhs, uint16_t rhs)
		{
			return RTC::SeqManager<uint16_t>::IsSeqLowerThan(lhs, rhs);
		}

	private:
		// Drops the numbers of the sets and the list that fell out of reach of
		// `seq`, which keeps every container within half the sequence space so
		// that the wrap-aware order stays consistent.
		void RemoveOldEntries(uint16_t seq);
		void AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd);
		bool RemoveNackItemsUntilKeyFrame();
		// Fills `batch`.
		void GetNackBatch(NackFilter filter);
		void SendBatch();
		void ArmTimer();

	private:
		// Not owned.
		Listener* listener { nullptr };
		// Minimum age of a gap before its first NACK; 0: none.
		uint32_t sendNackDelayMs { 0u };
		TimerHandle* timer { nullptr }; // owned
		absl::btree_map<uint16_t, NackInfo, SeqLowerThan> nackList;
		// Received packets that begin a key frame.
		absl::btree_set<uint16_t, SeqLowerThan> keyFrameSeqs;
		// Packets that arrived through RTX while newer than lastSeq.
		absl::btree_set<uint16_t, SeqLowerThan> recoveredSeqs;
		bool started { false };
		uint16_t lastSeq { 0u };
		uint32_t rtt { DefaultRtt };
		// The oldest entry never asked for. Entries are recorded in sequence
		// order and every batch asks for all of them old enough, so the
		// never-asked ones are always the newest: a batch on arrival starts here
		// instead of walking the whole list.
		std::optional<uint16_t> oldestUnsentSeq;
		// Reused between batches, so that asking allocates nothing once warm.
		std::vector<uint16_t> batch;
	};
} // namespace RTC
