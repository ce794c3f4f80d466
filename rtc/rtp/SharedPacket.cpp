// Makes the single stored copy that holders share. StorePacket clones the original into its own
// 4-byte-aligned heap buffer with StoredPacketRoom spare bytes. It attaches this thread's release
// listener, so deleting the copy frees that buffer, and puts the copy in the slot, which GetSlot
// creates on demand. Assign and Reset fill or empty that slot for every holder at once, and
// AssertSamePacket and Dump only read it.
#define QV_CLASS "RTC::RTP::SharedPacket"

#include "rtc/rtp/SharedPacket.hpp"

#include <new>

#include "worker/Logger.hpp"

namespace RTC::RTP
{
	namespace
	{
		constexpr std::align_val_t StoredPacketAlignment { 4u };
	} // namespace

	// Frees the heap buffer of a stored copy when the copy is deleted or moved
	// to another buffer. One per thread, created on its first use there, so
	// each worker frees its own buffers.
	thread_local RTC::Serializable::BufferReleasedListener PacketBufferReleasedListener =
		[](const RTC::Serializable* /*serializable*/, uint8_t* buffer)
	{ ::operator delete[](buffer, StoredPacketAlignment); };

	SharedPacket::SharedPacket(Packet* original)
	{
		if (original)
		{
			StorePacket(original);
		}
	}

	void SharedPacket::StorePacket(const Packet* original)
	{
		// For example, a 1200-byte packet gets a 1300-byte buffer, which leaves room to grow in
		// place.
		const size_t bufferLength = original->GetLength() + StoredPacketRoom;
		auto* buffer = static_cast<uint8_t*>(::operator new[](bufferLength, StoredPacketAlignment));
		Packet* copy { nullptr };

		try
		{
			// Until Clone returns, no packet owns the buffer, so a throw must free it here before
			// the exception is rethrown.
			copy = original->Clone(buffer, bufferLength);
		}
		catch (...)
		{
			::operator delete[](buffer, StoredPacketAlignment);

			throw;
		}

		// The listener frees with the same aligned form of delete that allocated the buffer. A
		// mismatched delete would be undefined.
		copy->SetBufferReleasedListener(&PacketBufferReleasedListener);

		// A copy already in the slot is deleted, and its buffer freed with it.
		GetSlot()->packet.reset(copy);
	}

	void SharedPacket::Assign(const Packet* original)
	{
		if (original)
		{
			StorePacket(original);
		}
		else
		{
			// A null original empties the shared slot, which every holder of it sees.
			Reset();
		}
	}

	void SharedPacket::Reset()
	{
		// A holder that never had a slot has nothing to clear, and Reset does not create one.
		if (this->slot)
		{
			this->slot->packet.reset();
		}
	}

	const Utils::IntrusivePtr<SharedPacket::Slot>& SharedPacket::GetSlot() const
	{
		if (!this->slot)
		{
			// The new Slot comes from this thread's free list through Slot's operator new.
			this->slot.reset(new Slot());
		}

		return this->slot;
	}

	void SharedPacket::AssertSamePacket(const Packet* otherPacket) const
	{
		const Packet* packet = GetPacket();

		// Two empty sides count as agreement.
		if (!packet && !otherPacket)
		{
			return;
		}

		if (packet && !otherPacket)
		{
			Abort("there is a packet in sharedPacket but given otherPacket doesn't have value");
		}

		if (!packet && otherPacket)
		{
			Abort("there is no packet in sharedPacket but given otherPacket has value");
		}

		// Only these four fields are compared, not the payload bytes.
		Assert(
			packet->GetSsrc() == otherPacket->GetSsrc(),
			"SSRC %u in packet in sharedPacket != SSRC %u in otherPacket", packet->GetSsrc(),
			otherPacket->GetSsrc());
		Assert(
			packet->GetSequenceNumber() == otherPacket->GetSequenceNumber(),
			"seq %hu in packet in sharedPacket != seq %hu in otherPacket", packet->GetSequenceNumber(),
			otherPacket->GetSequenceNumber());
		Assert(
			packet->GetTimestamp() == otherPacket->GetTimestamp(),
			"timestamp %u in packet in sharedPacket != timestamp %u in otherPacket",
			packet->GetTimestamp(), otherPacket->GetTimestamp());
		Assert(
			packet->GetLength() == otherPacket->GetLength(),
			"length %zu of packet in sharedPacket != length %zu of otherPacket", packet->GetLength(),
			otherPacket->GetLength());
	}

	void SharedPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<SharedPacket>");
		LogDump(indentation, "  has packet: %s", HasPacket() ? "yes" : "no");

		if (HasPacket())
		{
			GetPacket()->Dump(indentation + 1);
		}

		LogDump(indentation, "</SharedPacket>");
	}
} // namespace RTC::RTP
