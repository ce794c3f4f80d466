// Sends one packet: it writes the checksum if asked, dumps the packet, gives its bytes to the
// association listener, then reports the result to its own listener.
#define QV_CLASS "RTC::SCTP::PacketSender"

#include "rtc/sctp/association/PacketSender.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	PacketSender::PacketSender(Listener& owner, AssociationListener& output)
			: listener(owner), associationListener(output)
	{
	}

	bool PacketSender::SendPacket(Packet* packet, bool writeChecksum)
	{
		if (writeChecksum)
		{
			// The checksum has to be written before the buffer is read, because the bytes are
			// handed over exactly as they are.
			packet->WriteCRC32cChecksum();
		}

		QV_LOG_LINE("X", ">>> sending SCTP packet:");
		packet->Dump(0);

		const bool sent =
			this->associationListener.OnAssociationSendData(packet->GetBuffer(), packet->GetLength());

		// The association is notified even when sending failed, and it receives the same flag that
		// is returned.
		this->listener.OnPacketSenderPacketSent(this, packet, sent);

		return sent;
	}
} // namespace RTC::SCTP
