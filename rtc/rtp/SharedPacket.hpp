#pragma once

#include <memory>

#include "rtc/rtp/Packet.hpp"
#include "worker/utils/FreeList.hpp"
#include "worker/utils/IntrusivePtr.hpp"
#include "worker/utils/RefCounted.hpp"

namespace RTC::RTP
{
	// At most one stored copy of a forwarded packet, on a heap buffer of its
	// own, shared by every holder (the retransmission buffers of all the
	// consumers that keep it): the copy is made once per packet, however many
	// consumers store it, and lives until the last holder lets go. The router
	// makes a holder for every packet it forwards, so the slot the holders
	// share is made only when one is first copied or filled: a packet that no
	// consumer stores allocates nothing.
	class SharedPacket
	{
	public:
		// Spare room after a stored copy, so that a retransmission can grow it
		// in place (the 2 bytes of RTX encoding).
		static constexpr size_t StoredPacketRoom { 100u };

	public:
		SharedPacket() = default;
		explicit SharedPacket(Packet* original);
		// Copies share the slot: storing or resetting through one holder is seen
		// by all. Copying an empty holder makes its slot first.
		SharedPacket(const SharedPacket& other) : slot(other.GetSlot()) {}
		SharedPacket& operator=(const SharedPacket& other)
		{
			this->slot = other.GetSlot();

			return *this;
		}
		~SharedPacket() = default;

	public:
		bool HasPacket() const { return this->slot && this->slot->packet; }
		Packet* GetPacket() const { return this->slot ? this->slot->packet.get() : nullptr; }
		// Stores a copy of `original` (not null), replacing the slot's copy.
		void StorePacket(const Packet* original);
		void Assign(const Packet* original);
		void Reset();
		// Aborts unless the stored copy and `otherPacket` agree in SSRC, sequence
		// number, timestamp and length: every consumer must hand the forwarded
		// packet on as it found it.
		void AssertSamePacket(const Packet* otherPacket) const;
		void Dump(int indentation) const;

	private:
		// Shared by every holder; holds the stored copy or nothing.
		struct Slot : public Utils::RefCounted
		{
			std::unique_ptr<Packet> packet;

			// Memory from this thread's free lists.
			static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
			static void operator delete(void* pointer, size_t size)
			{
				Utils::FreeList::Free(pointer, size);
			}
		};

	private:
		// The slot, made on first use. Const because a copy takes the slot of
		// the holder it copies, which must then exist.
		const Utils::IntrusivePtr<Slot>& GetSlot() const;

	private:
		// Null until the holder is first copied or filled.
		mutable Utils::IntrusivePtr<Slot> slot;
	};
} // namespace RTC::RTP
