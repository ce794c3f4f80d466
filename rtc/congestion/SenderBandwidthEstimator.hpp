#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "rtc/congestion/TrendCalculator.hpp"
#include "rtc/rtp/RateCalculator.hpp"
#include "rtc/rtp/SeqManager.hpp"

namespace RTC
{
	namespace RTCP
	{
		class FeedbackRtpTransportPacket;
	} // namespace RTCP

	// A small send-side estimator: compares the rate at which registered
	// packets were sent with the rate at which transport-wide feedback says
	// they arrived, and moves an available bitrate up or down by it.
	class SenderBandwidthEstimator
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnAvailableBitrateEstimated(
				SenderBandwidthEstimator* senderBwe, uint32_t availableBitrate,
				uint32_t previousAvailableBitrate) = 0;
		};

		struct SentInfo
		{
			uint16_t wideSeq { 0u };
			size_t size { 0u };
			// Evaluated per feedback instead of cumulatively.
			bool perFeedback { false };
			uint64_t sendingAtMs { 0u };
			uint64_t sentAtMs { 0u };
		};

		// Sizes and the spans of send and receive times of a set of packets.
		struct CummulativeResult
		{
			void AddPacket(size_t size, int64_t sentAtMs, int64_t receivedAtMs);
			void Reset() { *this = CummulativeResult(); }

			uint64_t numPackets { 0u };
			uint64_t totalSize { 0u };
			int64_t firstPacketSentAtMs { 0 };
			int64_t lastPacketSentAtMs { 0 };
			int64_t firstPacketReceivedAtMs { 0 };
			int64_t lastPacketReceivedAtMs { 0 };
		};

	public:
		// Packets kept for matching with feedback.
		static constexpr uint16_t SentInfosWindow { 2000u };
		// A cumulative result older than this is discarded.
		static constexpr int64_t MaxCumulativeElapsedMs { 1000 };
		// A cumulative result is evaluated once this old and this big.
		static constexpr int64_t MinCumulativeElapsedMs { 100 };
		static constexpr uint64_t MinCumulativePackets { 20u };
		// Receive to send ratios within this band let the estimate rise only.
		static constexpr double MinStableRatio { 0.75 };
		static constexpr double MaxStableRatio { 1.25 };

	public:
		SenderBandwidthEstimator(Listener* listener, uint32_t initialAvailableBitrate);
		virtual ~SenderBandwidthEstimator() = default;

	public:
		void TransportConnected();
		void TransportDisconnected();
		void RtpPacketSent(const SentInfo& sentInfo);
		void ReceiveRtcpTransportFeedback(const RTCP::FeedbackRtpTransportPacket* feedback);
		void EstimateAvailableBitrate(const CummulativeResult& result);
		void UpdateRtt(float rttMs) { this->rtt = rttMs; }
		uint32_t GetAvailableBitrate() const { return this->availableBitrate; }
		void RescheduleNextAvailableBitrateEvent();

	private:
		Listener* listener { nullptr };
		uint32_t initialAvailableBitrate { 0u };
		uint32_t availableBitrate { 0u };
		uint64_t lastAvailableBitrateEventAtMs { 0u };
		std::map<uint16_t, SentInfo, SeqManager<uint16_t>::SeqLowerThan> sentInfos;
		float rtt { 100.0f };
		CummulativeResult cumulativeResult;
		CummulativeResult feedbackResult;
		RateCalculator sendTransmission { 1000u, 8000.0f, 100u };
		TrendCalculator sendTransmissionTrend { 0.15f };
	};
} // namespace RTC
