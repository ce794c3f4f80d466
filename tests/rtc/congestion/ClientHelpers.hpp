/*
 * A test listener for the congestion-control client that timestamps each bitrate report and each
 * probation packet on the libuv clock. With sendProbes set, it also acts as the transport for each
 * probe: it gives the probe the next transport-wide number, writes that number into the packet,
 * registers it with the client, passes it to onWire and reports it sent. Tests that also send
 * media take their numbers from nextWideSeq, so probes and media share one sequence.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rtc/congestion/TransportCongestionControlClient.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"

namespace ClientHelpers
{
	// Records the client's bitrate events and probation packets. A probation
	// packet is sent as a transport does: with the next transport-wide number,
	// registered and reported sent.
	class RecordingListener : public RTC::TransportCongestionControlClient::Listener
	{
	public:
		struct Event
		{
			uint64_t atMs;
			RTC::TransportCongestionControlClient::Bitrates bitrates;
		};

		struct Probe
		{
			uint64_t atMs;
			size_t length;
			webrtc::PacedPacketInfo pacingInfo;
		};

	public:
		void OnTransportCongestionControlClientBitrates(
			RTC::TransportCongestionControlClient* /*tccClient*/,
			RTC::TransportCongestionControlClient::Bitrates& bitrates) override
		{
			this->events.push_back({ DepLibUV::NowMs(), bitrates });
		}

		void OnTransportCongestionControlClientSendRtpPacket(
			RTC::TransportCongestionControlClient* tccClient, RTC::RTP::Packet* packet,
			const webrtc::PacedPacketInfo& pacingInfo) override
		{
			this->probes.push_back({ DepLibUV::NowMs(), packet->GetLength(), pacingInfo });

			// Probes are recorded in every case, but only with sendProbes do they reach the client
			// and onWire.
			if (!this->sendProbes)
			{
				return;
			}

			webrtc::RtpPacketSendInfo info;

			info.transport_sequence_number = this->nextWideSeq++;
			info.ssrc = packet->GetSsrc();
			info.rtp_sequence_number = packet->GetSequenceNumber();
			info.has_rtp_sequence_number = true;
			info.length = packet->GetLength();
			info.pacing_info = pacingInfo;
			// The number goes into the packet's extension first, so the packet handed to onWire
			// carries the same number as info.
			packet->UpdateTransportWideCc01(info.transport_sequence_number);
			tccClient->InsertPacket(info);
			this->onWire(packet, info);
			tccClient->PacketSent(info, static_cast<int64_t>(DepLibUV::NowMs()));
		}

	public:
		std::vector<Event> events;
		std::vector<Probe> probes;
		bool sendProbes { false };
		// Starts at 1 and, as a uint16_t, wraps from 65535 to 0.
		uint16_t nextWideSeq { 1u };
		// Where a sent probation packet goes.
		std::function<void(RTC::RTP::Packet*, const webrtc::RtpPacketSendInfo&)> onWire {
			[](RTC::RTP::Packet*, const webrtc::RtpPacketSendInfo&) {}
		};
	};
} // namespace ClientHelpers
