#pragma once

#include "rtc/congestion/BweType.hpp"
#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"
#include "rtc/congestion/webrtc/RtpPacketSendInfo.hpp"

#include <cstdint>

namespace RTC
{
	namespace RTP
	{
		class Packet;
	}

	namespace RTCP
	{
		class ReceiverReportPacket;
		class FeedbackRtpTransportPacket;
	} // namespace RTCP

	// Send-side bandwidth estimator of one transport.
	class TransportCongestionControlClient
	{
	public:
		struct Bitrates
		{
			uint32_t desiredBitrate{ 0 };
			uint32_t effectiveDesiredBitrate{ 0 };
			uint32_t minBitrate{ 0 };
			uint32_t maxBitrate{ 0 };
			uint32_t startBitrate{ 0 };
			uint32_t maxPaddingBitrate{ 0 };
			uint32_t availableBitrate{ 0 };
		};

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnTransportCongestionControlClientBitrates(
			  TransportCongestionControlClient* tccClient, Bitrates& bitrates) = 0;
			virtual void OnTransportCongestionControlClientSendRtpPacket(
			  TransportCongestionControlClient* tccClient,
			  RTP::Packet* packet,
			  const webrtc::PacedPacketInfo& pacingInfo) = 0;
		};

	public:
		TransportCongestionControlClient(
		  Listener* listener,
		  BweType bweType,
		  uint32_t initialAvailableBitrate,
		  uint32_t maxOutgoingBitrate,
		  uint32_t minOutgoingBitrate);
		TransportCongestionControlClient(const TransportCongestionControlClient&) = delete;
		TransportCongestionControlClient& operator=(const TransportCongestionControlClient&) = delete;
		~TransportCongestionControlClient();

	public:
		BweType GetBweType() const { return this->bweType; }
		void TransportConnected();
		void TransportDisconnected();
		void InsertPacket(webrtc::RtpPacketSendInfo& packetInfo);
		webrtc::PacedPacketInfo GetPacingInfo();
		void PacketSent(const webrtc::RtpPacketSendInfo& packetInfo, int64_t nowMs);
		void ReceiveEstimatedBitrate(uint32_t bitrate);
		void ReceiveRtcpReceiverReport(const RTCP::ReceiverReportPacket* packet, float rtt, int64_t nowMs);
		void ReceiveRtcpTransportFeedback(const RTCP::FeedbackRtpTransportPacket* feedback);
		void SetMaxOutgoingBitrate(uint32_t maxBitrate);
		void SetMinOutgoingBitrate(uint32_t minBitrate);
		void SetDesiredBitrate(uint32_t desiredBitrate, bool force);
		uint32_t GetAvailableBitrate() const { return this->bitrates.availableBitrate; }
		double GetPacketLoss() const { return this->packetLoss; }
		void RescheduleNextAvailableBitrateEvent();

	private:
		Listener* listener{ nullptr };
		BweType bweType;
		Bitrates bitrates;
		double packetLoss{ 0.0 };
	};
} // namespace RTC
