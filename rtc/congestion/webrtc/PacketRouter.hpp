#pragma once

#include <cstddef>

#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace webrtc
{
	// Where the pacer gets and sends its probe packets (the send-side client).
	class PacketRouter
	{
	public:
		virtual ~PacketRouter() = default;

	public:
		// Sends the packet now, tagged with the probe cluster it belongs to.
		virtual void SendPacket(RTC::RTP::Packet* packet, const PacedPacketInfo& cluster_info) = 0;
		// A probe packet of about `size` bytes, owned by the router.
		virtual RTC::RTP::Packet* GeneratePadding(size_t size) = 0;
	};
} // namespace webrtc
