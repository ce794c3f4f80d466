#pragma once

#include <memory>

#include "rtc/rtp/Packet.hpp"

namespace RTC::RTP
{
	// At most one stored copy of a forwarded packet, on a heap buffer of its
	// own, shared by every holder (the retransmission buffers of all the
	// consumers that keep it): the copy is made once per packet, however many
	// consumers store it, and lives until the last holder lets go.
	class SharedPacket
	{
	public:
		// Spare room after a stored copy, so that a retransmission can grow it
		// in place (the 2 bytes of RTX encoding).
		static constexpr size_t StoredPacketRoom { 100u };

	public:
		SharedPacket();
		explicit SharedPacket(Packet* original);
		// Copies share the slot: storing or resetting through one holder is seen
		// by all.
		SharedPacket(const SharedPacket&) = default;
		SharedPacket& operator=(const SharedPacket&) = default;
		~SharedPacket() = default;

	public:
		bool HasPacket() const { return static_cast<bool>(*this->slot); }
		Packet* GetPacket() const { return this->slot->get(); }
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
		std::shared_ptr<std::unique_ptr<Packet>> slot;
	};
} // namespace RTC::RTP
