// Holds recently sent packets of one stream so that they can be found by sequence number for
// retransmission. The deque is a dense window upward from the oldest stored sequence number: slot
// i holds the item for oldest + i, or nullptr for a gap, and the first and last slots hold items.
// Insert resets the buffer or rejects the packet when its sequence number and timestamp disagree
// with what is stored, drops items that are too old relative to the newest timestamp, then places
// the packet at the newest end, at the oldest end or into a gap. Items are heap-allocated and
// owned by the buffer; Clear and RemoveOldest free them.
#define QV_CLASS "RTC::RTP::RetransmissionBuffer"

#include "rtc/rtp/RetransmissionBuffer.hpp"

#include "rtc/rtp/SeqManager.hpp"
#include "rtc/rtp/SequenceTracker.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP
{
	namespace
	{
		using SeqManager16 = RTC::SeqManager<uint16_t>;
	} // namespace

	// A clockRate of 0 disables every age check: IsTooOldTimestamp then never reports a packet as
	// too old, and Dump prints a window of 0.
	RetransmissionBuffer::RetransmissionBuffer(uint16_t slots, uint32_t delayMs, uint32_t rate)
			: maxItems(slots), maxRetransmissionDelayMs(delayMs), clockRate(rate)
	{
		Assert(this->maxItems > 0u, "maxItems must be greater than 0");
	}

	RetransmissionBuffer::~RetransmissionBuffer()
	{
		// The deque holds raw owning pointers, so they must be freed here.
		Clear();
	}

	// Example: with oldest seq 65530, seq 2 maps to index (2 - 65530) mod 65536 = 8. Seq 65529
	// maps to 65535, which is beyond the size, so it gives nullptr. A gap inside the window also
	// gives nullptr.
	RetransmissionBuffer::Item* RetransmissionBuffer::Get(uint16_t seq) const
	{
		const Item* oldest = GetOldest();

		if (!oldest)
		{
			return nullptr;
		}

		// Direct index; numbers before the first slot wrap to a large index.
		const auto index = static_cast<uint16_t>(seq - oldest->sequenceNumber);

		if (index >= this->buffer.size())
		{
			return nullptr;
		}

		return this->buffer[index];
	}

	bool RetransmissionBuffer::Insert(const Packet* packet, const SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();

		if (this->buffer.empty())
		{
			StoreAlone(packet, sharedPacket);

			return true;
		}

		const Item* newest = GetNewest();

		// The sender restarted its sequence or timestamps: what is stored no
		// longer lines up with what comes.
		if (
			SeqManager16::IsSeqLowerThan(seq, newest->sequenceNumber) &&
			SequenceTracker::IsNewerTimestamp(timestamp, newest->timestamp))
		{
			LogWarnTag(
				rtp,
				"packet has lower seq but higher timestamp than newest packet in the buffer, emptying the "
				"buffer [ssrc:%u, seq:%hu, timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			StoreAlone(packet, sharedPacket);

			return true;
		}

		// Ages are measured against whichever timestamp is later, the incoming one or the stored
		// newest.
		const uint32_t newestTimestamp = SequenceTracker::IsNewerTimestamp(timestamp, newest->timestamp)
																			 ? timestamp
																			 : newest->timestamp;

		// If the age cut removed every stored item, the packet starts a new buffer by itself.
		if (ClearTooOldByTimestamp(newestTimestamp) && this->buffer.empty())
		{
			LogWarnTag(
				rtp, "buffer empty after clearing too old packets [seq:%hu, timestamp:%u]", seq, timestamp);

			StoreAlone(packet, sharedPacket);

			return true;
		}

		Assert(GetOldest(), "oldest item doesn't exist");
		Assert(GetNewest(), "newest item doesn't exist");

		// A seq equal to either end falls through to InsertBetween, which finds that slot occupied
		// and refuses the packet.
		if (SeqManager16::IsSeqHigherThan(seq, GetNewest()->sequenceNumber))
		{
			return InsertNewest(packet, sharedPacket);
		}

		if (SeqManager16::IsSeqLowerThan(seq, GetOldest()->sequenceNumber))
		{
			return InsertOldest(packet, sharedPacket);
		}

		return InsertBetween(packet, sharedPacket);
	}

	void RetransmissionBuffer::Clear()
	{
		for (const Item* item : this->buffer)
		{
			delete item;
		}

		this->buffer.clear();
	}

	void RetransmissionBuffer::RemoveOldest()
	{
		if (this->buffer.empty())
		{
			return;
		}

		delete this->buffer.front();
		this->buffer.pop_front();

		// Gaps left at the front are popped too, so that the first slot always holds an item.
		while (!this->buffer.empty() && !this->buffer.front())
		{
			this->buffer.pop_front();
		}
	}

	void RetransmissionBuffer::RemoveOldest(uint16_t numItems)
	{
		Assert(
			numItems <= this->buffer.size(),
			"attempting to remove more items than current buffer size [numItems:%hu, bufferSize:%zu]",
			numItems, this->buffer.size());

		// One RemoveOldest can drop several slots, so the loop tests the size rather than counting
		// calls, and it may end below the target.
		const size_t targetSize = this->buffer.size() - numItems;

		while (this->buffer.size() > targetSize)
		{
			RemoveOldest();
		}
	}

	bool RetransmissionBuffer::ClearTooOldByTimestamp(uint32_t newestTimestamp)
	{
		bool removed { false };

		// Items are removed from the front until the first one that is young enough.
		while (!this->buffer.empty() && IsTooOldTimestamp(GetOldest()->timestamp, newestTimestamp))
		{
			RemoveOldest();
			removed = true;
		}

		return removed;
	}

	bool RetransmissionBuffer::IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const
	{
		if (SequenceTracker::IsNewerTimestamp(timestamp, newestTimestamp) || this->clockRate == 0u)
		{
			return false;
		}

		// Example: at clockRate 90000, a timestamp difference of 180000 is 2000 ms, which is too
		// old when the limit is below that.
		const auto ageMs = static_cast<uint32_t>(TimestampDistanceMs(timestamp, newestTimestamp));

		return ageMs > this->maxRetransmissionDelayMs;
	}

	void RetransmissionBuffer::Dump(int indentation) const
	{
		LogDump(indentation, "<RetransmissionBuffer>");
		LogDump(indentation, "  buffer [size:%zu, maxSize:%hu]", this->buffer.size(), this->maxItems);

		if (!this->buffer.empty())
		{
			const Item* oldest = GetOldest();
			const Item* newest = GetNewest();

			LogDump(
				indentation, "  oldest item [seq:%hu, timestamp:%u]", oldest->sequenceNumber,
				oldest->timestamp);
			LogDump(
				indentation, "  newest item [seq:%hu, timestamp:%u]", newest->sequenceNumber,
				newest->timestamp);
			LogDump(
				indentation, "  buffer window: %ums",
				this->clockRate == 0u
					? 0u
					: static_cast<uint32_t>(TimestampDistanceMs(oldest->timestamp, newest->timestamp)));
		}

		LogDump(indentation, "</RetransmissionBuffer>");
	}

	RetransmissionBuffer::Item*
	RetransmissionBuffer::NewItem(const Packet* packet, const SharedPacket& sharedPacket)
	{
		// Built in one go: a default-constructed SharedPacket would allocate a slot
		// of its own only to drop it.
		return new Item { .sharedPacket = sharedPacket,
											.encoder = packet->GetPayloadEncoder(),
											.ssrc = packet->GetSsrc(),
											.sequenceNumber = packet->GetSequenceNumber(),
											.timestamp = packet->GetTimestamp(),
											.marker = packet->HasMarker() };
	}

	void RetransmissionBuffer::StoreAlone(const Packet* packet, const SharedPacket& sharedPacket)
	{
		Clear();
		this->buffer.push_back(NewItem(packet, sharedPacket));
	}

	bool RetransmissionBuffer::InsertNewest(const Packet* packet, const SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();
		const Item* newest = GetNewest();

		if (SequenceTracker::IsNewerTimestamp(newest->timestamp, timestamp))
		{
			LogWarnTag(
				rtp,
				"packet has higher seq but lower timestamp than newest packet in the buffer, discarding it "
				"[ssrc:%u, seq:%hu, timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			return false;
		}

		// Example: newest seq 100 and seq 103 give 2 blanks, so the buffer needs its size plus 3
		// slots.
		const auto blanks = static_cast<uint16_t>(seq - newest->sequenceNumber - 1u);
		const size_t neededSize = this->buffer.size() + blanks + 1u;

		if (neededSize > this->maxItems)
		{
			const size_t toRemove = neededSize - this->maxItems;

			// Eviction must leave the current newest item in place. Example: maxItems 100, size 10
			// and a jump of 200 give 199 blanks and 210 needed slots; removing 110 exceeds 9, so
			// the buffer restarts with this packet alone.
			if (toRemove <= this->buffer.size() - 1u)
			{
				RemoveOldest(static_cast<uint16_t>(toRemove));
			}
			else
			{
				LogWarnTag(
					rtp,
					"packet has too high seq and forces buffer emptying [ssrc:%u, seq:%hu, timestamp:%u]",
					packet->GetSsrc(), seq, timestamp);

				StoreAlone(packet, sharedPacket);

				return true;
			}
		}

		this->buffer.insert(this->buffer.end(), blanks, nullptr);
		this->buffer.push_back(NewItem(packet, sharedPacket));
		AssertSize();

		return true;
	}

	bool RetransmissionBuffer::InsertOldest(const Packet* packet, const SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();
		const Item* oldest = GetOldest();

		// Too late to be of use: refused without a warning, as a late packet is
		// ordinary.
		if (IsTooOldTimestamp(timestamp, GetNewest()->timestamp))
		{
			return false;
		}

		if (SequenceTracker::IsNewerTimestamp(timestamp, oldest->timestamp))
		{
			LogWarnTag(
				rtp,
				"packet has lower seq but higher timestamp than oldest packet in the buffer, discarding it "
				"[ssrc:%u, seq:%hu, timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			return false;
		}

		const auto blanks = static_cast<uint16_t>(oldest->sequenceNumber - seq - 1u);

		// An old packet never evicts newer ones; if it does not fit, it is refused.
		if (this->buffer.size() + blanks + 1u > this->maxItems)
		{
			LogWarnTag(
				rtp,
				"discarding received old packet to not exceed max buffer size [ssrc:%u, seq:%hu, "
				"timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			return false;
		}

		this->buffer.insert(this->buffer.begin(), blanks, nullptr);
		this->buffer.push_front(NewItem(packet, sharedPacket));
		AssertSize();

		return true;
	}

	bool RetransmissionBuffer::InsertBetween(const Packet* packet, const SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();
		const auto index = static_cast<uint16_t>(seq - GetOldest()->sequenceNumber);

		Assert(index < this->buffer.size(), "seq %hu is outside the buffer", seq);

		// Already stored.
		if (this->buffer[index])
		{
			return false;
		}

		// The first and last slots hold items, so both neighbours exist. Their
		// timestamps are compared serially: a late packet beside a timestamp
		// wrap is as good as any other.
		const Item* older { nullptr };
		const Item* newer { nullptr };

		// The slot at index is a gap, so it lies strictly between the two ends, and each walk
		// stops on an item before leaving the deque.
		for (size_t i = index; !older; --i)
		{
			older = this->buffer[i - 1u];
		}

		for (size_t i = index; !newer; ++i)
		{
			newer = this->buffer[i + 1u];
		}

		// A late packet must fit in timestamp order between its nearest stored neighbours on both
		// sides.
		if (SequenceTracker::IsNewerTimestamp(older->timestamp, timestamp))
		{
			LogWarnTag(
				rtp,
				"packet timestamp is lower than timestamp of immediate older packet in the buffer, "
				"discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			return false;
		}

		if (SequenceTracker::IsNewerTimestamp(timestamp, newer->timestamp))
		{
			LogWarnTag(
				rtp,
				"packet timestamp is higher than timestamp of immediate newer packet in the buffer, "
				"discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
				packet->GetSsrc(), seq, timestamp);

			return false;
		}

		this->buffer[index] = NewItem(packet, sharedPacket);
		AssertSize();

		return true;
	}

	void RetransmissionBuffer::AssertSize() const
	{
		Assert(
			this->buffer.size() <= this->maxItems, "buffer contains %zu items (more than %hu max items)",
			this->buffer.size(), this->maxItems);
	}

	uint64_t RetransmissionBuffer::TimestampDistanceMs(uint32_t older, uint32_t newer) const
	{
		// The unsigned difference handles wrap. Example: older 4294967000 and newer 296 are 592
		// ticks apart, which at 90000 Hz gives 592000 / 90000 = 6 ms after truncation.
		return (uint64_t { static_cast<uint32_t>(newer - older) } * 1000u) / this->clockRate;
	}
} // namespace RTC::RTP
