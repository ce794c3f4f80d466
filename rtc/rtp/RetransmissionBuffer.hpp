#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SharedPacket.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"
#include "worker/utils/FreeList.hpp"

namespace RTC::RTP
{
	// The packets a send stream has sent, by sequence number, so that NACKed
	// ones can be sent again. Slot i holds the packet whose sequence number is
	// the first slot's plus i, or nothing (a blank, for a number that was not
	// sent). Bounded by a number of slots and by an age measured on RTP
	// timestamps. Packets whose sequence number and timestamp move in opposite
	// directions are refused or make the buffer start over.
	class RetransmissionBuffer
	{
	public:
		// One stored packet: a reference to the copy shared by all consumers,
		// the header as this consumer sent it and the saved payload rewrite.
		struct Item
		{
			RTC::RTP::SharedPacket sharedPacket;
			std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> encoder;
			uint32_t ssrc { 0u };
			uint16_t sequenceNumber { 0u };
			uint32_t timestamp { 0u };
			bool marker { false };
			// Loop time of the last retransmission, 0 = never.
			uint64_t resentAtMs { 0u };
			uint8_t sentTimes { 0u };

			// Memory from this thread's free lists.
			static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
			static void operator delete(void* pointer, size_t size)
			{
				Utils::FreeList::Free(pointer, size);
			}
		};

	public:
		// A clock rate of 0 leaves the age unknown, so nothing is too old.
		RetransmissionBuffer(uint16_t maxItems, uint32_t maxRetransmissionDelayMs, uint32_t clockRate);
		~RetransmissionBuffer();

		RetransmissionBuffer(const RetransmissionBuffer&) = delete;
		RetransmissionBuffer& operator=(const RetransmissionBuffer&) = delete;

	public:
		// Null when seq is outside the slots or its slot is blank.
		Item* Get(uint16_t seq) const;
		Item* GetOldest() const { return this->buffer.empty() ? nullptr : this->buffer.front(); }
		Item* GetNewest() const { return this->buffer.empty() ? nullptr : this->buffer.back(); }
		// Slots, blanks included.
		size_t GetSize() const { return this->buffer.size(); }
		// True when an item for the packet was stored; `sharedPacket` is the copy
		// slot that the caller fills once every consumer has had the packet.
		bool Insert(const Packet* packet, const SharedPacket& sharedPacket);
		void Clear();
		// Removes the first item, then the blanks that follow it, so the queue
		// again begins with an item.
		void RemoveOldest();
		// Removes first items until at least `numItems` slots are gone.
		void RemoveOldest(uint16_t numItems);
		// Removes the first items that are too old against `newestTimestamp`;
		// true when any was removed.
		bool ClearTooOldByTimestamp(uint32_t newestTimestamp);
		bool IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const;
		void Dump(int indentation = 0) const;

	private:
		static Item* NewItem(const Packet* packet, const SharedPacket& sharedPacket);
		// Empties the buffer and stores the packet alone.
		void StoreAlone(const Packet* packet, const SharedPacket& sharedPacket);
		bool InsertNewest(const Packet* packet, const SharedPacket& sharedPacket);
		bool InsertOldest(const Packet* packet, const SharedPacket& sharedPacket);
		bool InsertBetween(const Packet* packet, const SharedPacket& sharedPacket);
		void AssertSize() const;
		uint64_t TimestampDistanceMs(uint32_t older, uint32_t newer) const;

	private:
		std::deque<Item*> buffer;
		uint16_t maxItems;
		uint32_t maxRetransmissionDelayMs;
		uint32_t clockRate;
	};
} // namespace RTC::RTP
