#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "rtc/congestion/BweType.hpp"
#include "rtc/congestion/webrtc/RemoteBitrateObserver.hpp"
#include "rtc/rtp/SeqManager.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace webrtc
{
	class RemoteBitrateEstimatorAbsSendTime;
}

namespace RTC
{
	namespace RTP
	{
		class Packet;
	}

	namespace RTCP
	{
		class Packet;
		class FeedbackRtpTransportPacket;
	} // namespace RTCP

	// Receive side of bandwidth estimation of one transport: transport-wide
	// feedback or REMB towards the remote sender.
	class TransportCongestionControlServer : public webrtc::RemoteBitrateObserver,
																					 public TimerHandle::Listener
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
		~TransportCongestionControlServer() override;

	public:
		BweType GetBweType() const { return this->bweType; }
		void TransportConnected();
		void TransportDisconnected();
		void IncomingPacket(uint64_t nowMs, const RTP::Packet* packet);
		// 0: no limit.
		void SetMaxIncomingBitrate(uint32_t bitrate);
		double GetPacketLoss() const { return this->packetLoss; }
		// The last estimate of the available incoming bitrate (REMB), 0 before any.
		uint32_t GetAvailableBitrate() const { return this->availableBitrate; }
		// The 100 ms transport-wide feedback timer (null with REMB).
		TimerHandle* GetFeedbackTimer() const
		{
			return this->transportCcFeedbackSendPeriodicTimer.get();
		}

	private:
		void FillAndSendTransportCcFeedback();
		bool SendTransportCcFeedback();
		void ResetTransportCcFeedback(uint8_t feedbackPacketCount);
		// Sends the feedback under construction and starts the next one.
		void SendAndResetTransportCcFeedback();
		void MayDropOldPacketArrivalTimes(uint16_t seqNumber, uint64_t nowMs);
		void MaySendLimitationRembFeedback(uint64_t nowMs);
		void SendRemb(uint64_t bitrate, const std::vector<uint32_t>& ssrcs);
		void UpdatePacketLoss(double packetLoss);

	public:
		// webrtc::RemoteBitrateObserver.
		void OnRembServerAvailableBitrate(
			const webrtc::RemoteBitrateEstimator* remoteBitrateEstimator,
			const std::vector<uint32_t>& ssrcs, uint32_t availableBitrate) override;

		// TimerHandle::Listener.
		void OnTimer(TimerHandle* timer) override;

	private:
		// Feedback packet status counts stop short of the 16-bit maximum.
		static constexpr uint16_t MaxPacketStatusCount { 0xFFFFu - 7u };
		static constexpr uint64_t TransportCcFeedbackSendIntervalMs { 100u };
		// Arrival times are kept at least this long.
		static constexpr uint64_t PacketArrivalTimestampWindowMs { 500u };
		// A limitation REMB goes out at most this often.
		static constexpr uint64_t LimitationRembIntervalMs { 1500u };
		// Unlimited REMBs sent after a limit is cleared.
		static constexpr uint8_t UnlimitedRembNumPackets { 4u };
		static constexpr size_t PacketLossHistogramLength { 24u };

	private:
		Listener* listener { nullptr };
		BweType bweType;
		size_t maxRtcpPacketLen { 0u };
		// Transport-wide feedback.
		std::unique_ptr<RTCP::FeedbackRtpTransportPacket> transportCcFeedbackPacket;
		uint8_t transportCcFeedbackPacketCount { 0u };
		uint32_t transportCcFeedbackSenderSsrc { 0u };
		uint32_t transportCcFeedbackMediaSsrc { 0u };
		bool transportWideSeqNumberReceived { false };
		uint16_t transportCcFeedbackWideSeqNumStart { 0u };
		std::map<uint16_t, uint64_t, SeqManager<uint16_t>::SeqLowerThan> mapPacketArrivalTimes;
		std::unique_ptr<TimerHandle> transportCcFeedbackSendPeriodicTimer;
		std::deque<double> packetLossHistory;
		double packetLoss { 0.0 };
		// REMB.
		std::unique_ptr<webrtc::RemoteBitrateEstimatorAbsSendTime> rembServer;
		uint32_t maxIncomingBitrate { 0u };
		uint64_t limitationRembSentAtMs { 0u };
		uint8_t unlimitedRembCounter { 0u };
		uint32_t availableBitrate { 0u };
	};
} // namespace RTC
