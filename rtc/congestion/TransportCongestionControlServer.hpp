#pragma once

#include "rtc/congestion/BweType.hpp"

#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace RTP
	{
		class Packet;
	}

	namespace RTCP
	{
		class Packet;
	}

	// Receive side of bandwidth estimation of one transport: transport-wide
	// feedback or REMB towards the remote sender.
	class TransportCongestionControlServer
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnTransportCongestionControlServerSendRtcpPacket(
			  TransportCongestionControlServer* tccServer, RTCP::Packet* packet) = 0;
		};

	public:
		TransportCongestionControlServer(Listener* listener, BweType bweType, size_t maxRtcpPacketLen);
		TransportCongestionControlServer(const TransportCongestionControlServer&) = delete;
		TransportCongestionControlServer& operator=(const TransportCongestionControlServer&) = delete;
		~TransportCongestionControlServer();

	public:
		BweType GetBweType() const { return this->bweType; }
		void TransportConnected();
		void TransportDisconnected();
		void IncomingPacket(uint64_t nowMs, const RTP::Packet* packet);
		void SetMaxIncomingBitrate(uint32_t bitrate);
		double GetPacketLoss() const { return this->packetLoss; }
		// The last estimate of the available incoming bitrate (REMB), 0 before any.
		uint32_t GetAvailableBitrate() const { return this->availableBitrate; }

	private:
		Listener* listener{ nullptr };
		BweType bweType;
		size_t maxRtcpPacketLen{ 0 };
		double packetLoss{ 0.0 };
		uint32_t availableBitrate{ 0 };
	};
} // namespace RTC
