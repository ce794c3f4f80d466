#pragma once

#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/packet/Packet.hpp"

namespace RTC::SCTP
{
	// The one exit of the stack's outgoing packets: checksums a packet, dumps
	// it, hands its bytes to the user and tells the association.
	class PacketSender
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnPacketSenderPacketSent(PacketSender* packetSender, const Packet* packet, bool sent) = 0;
		};

	public:
		PacketSender(Listener& listener, AssociationListener& associationListener);

	public:
		// Without writeChecksum the checksum field goes out as it is: 0 for a
		// packet from the factory, as zero checksum wants (RFC 9653). The packet
		// stays the caller's.
		bool SendPacket(Packet* packet, bool writeChecksum);

	private:
		Listener& listener;
		AssociationListener& associationListener;
	};
} // namespace RTC::SCTP
