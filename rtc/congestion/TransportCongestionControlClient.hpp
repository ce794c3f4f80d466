/*
 * Declares the send-side estimator, whose Bitrates struct is the one record of limits and estimate
 * that the listener receives, and the constants that shape the maximum, padding, event timing and
 * loss averaging. The client implements PacketRouter so the pacer sends and pads through it,
 * TargetTransferRateObserver to receive estimates, and TimerHandle::Listener for its process
 * timer.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "rtc/congestion/BweType.hpp"
#include "rtc/congestion/TrendCalculator.hpp"
#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"
#include "rtc/congestion/webrtc/PacketRouter.hpp"
#include "rtc/congestion/webrtc/RtpPacketSendInfo.hpp"
#include "rtc/congestion/webrtc/TargetTransferRateObserver.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace webrtc
{
	class GoogCcNetworkControllerFactory;
	class RtpTransportControllerSend;
} // namespace webrtc

namespace RTC
{
	namespace RTP
	{
		class Packet;
		class ProbationGenerator;
	} // namespace RTP

	namespace RTCP
	{
		class ReceiverReportPacket;
		class FeedbackRtpTransportPacket;
	} // namespace RTCP

	// Send-side bandwidth estimator of one transport.
	class TransportCongestionControlClient : public webrtc::PacketRouter,
																					 public webrtc::TargetTransferRateObserver,
																					 public TimerHandle::Listener
	{
	public:
		// All values are in bits per second.
		struct Bitrates
		{
			// Last value given to SetDesiredBitrate; reset to 0 on disconnection.
			uint32_t desiredBitrate { 0 };
			// Trend output for desiredBitrate, which drives maxBitrate.
			uint32_t effectiveDesiredBitrate { 0 };
			uint32_t minBitrate { 0 };
			// Derived in ApplyBitrateUpdates and capped by maxOutgoingBitrate when that is
			// non-zero.
			uint32_t maxBitrate { 0 };
			// Set only by SetDesiredBitrate, from availableBitrate.
			uint32_t startBitrate { 0 };
			// Share of maxBitrate set whenever maxBitrate changes.
			uint32_t maxPaddingBitrate { 0 };
			// Latest controller target, or a value lowered by SetMaxOutgoingBitrate.
			uint32_t availableBitrate { 0 };
		};

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Receives the client's own Bitrates by reference on the first event and on each due
			// one after it.
			virtual void OnTransportCongestionControlClientBitrates(
				TransportCongestionControlClient* tccClient, Bitrates& bitrates) = 0;
			// Called for each packet the pacer hands to SendPacket.
			virtual void OnTransportCongestionControlClientSendRtpPacket(
				TransportCongestionControlClient* tccClient, RTP::Packet* packet,
				const webrtc::PacedPacketInfo& pacingInfo) = 0;
		};

	public:
		// No bitrate below this is ever allowed or started from.
		static constexpr uint32_t MinBitrate { 30000u };
		// The available bitrate is reported at least this often.
		static constexpr uint64_t AvailableBitrateEventIntervalMs { 1000u };
		// Relative half-width of the band around a new candidate maximum within which the current
		// maximum is kept.
		static constexpr float MaxBitrateMarginFactor { 0.1f };
		// The candidate maximum is the desired trend times this.
		static constexpr float MaxBitrateIncrementFactor { 1.35f };
		// Share of the maximum allowed as padding.
		static constexpr float MaxPaddingBitrateFactor { 0.85f };
		// Given to the TrendCalculator of the desired bitrate.
		static constexpr float DesiredBitrateDecreaseFactor { 0.05f };
		// Number of loss ratios kept and averaged by UpdatePacketLoss.
		static constexpr size_t PacketLossHistogramLength { 24u };

	public:
		TransportCongestionControlClient(
			Listener* listener, BweType bweType, uint32_t initialAvailableBitrate,
			uint32_t maxOutgoingBitrate, uint32_t minOutgoingBitrate);
		TransportCongestionControlClient(const TransportCongestionControlClient&) = delete;
		TransportCongestionControlClient& operator=(const TransportCongestionControlClient&) = delete;
		~TransportCongestionControlClient() override;

	public:
		BweType GetBweType() const { return this->bweType; }
		void TransportConnected();
		void TransportDisconnected();
		void InsertPacket(webrtc::RtpPacketSendInfo& packetInfo);
		webrtc::PacedPacketInfo GetPacingInfo();
		void PacketSent(const webrtc::RtpPacketSendInfo& packetInfo, int64_t nowMs);
		void ReceiveEstimatedBitrate(uint32_t bitrate);
		void
		ReceiveRtcpReceiverReport(const RTCP::ReceiverReportPacket* packet, float rtt, int64_t nowMs);
		void ReceiveRtcpTransportFeedback(const RTCP::FeedbackRtpTransportPacket* feedback);
		void SetMaxOutgoingBitrate(uint32_t maxBitrate);
		void SetMinOutgoingBitrate(uint32_t minBitrate);
		void SetDesiredBitrate(uint32_t desiredBitrate, bool force);
		uint32_t GetAvailableBitrate() const { return this->bitrates.availableBitrate; }
		double GetPacketLoss() const { return this->packetLoss; }
		const Bitrates& GetBitrates() const { return this->bitrates; }
		void RescheduleNextAvailableBitrateEvent();
		// The one-shot timer that drives the controller and the pacer (null
		// before the first connection).
		TimerHandle* GetProcessTimer() const { return this->processTimer.get(); }

	private:
		void InitializeController();
		void ApplyBitrateUpdates();
		void MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate);
		bool IsAvailableBitrateEventDue(uint32_t previousAvailableBitrate, uint64_t nowMs);
		void UpdatePacketLoss(double packetLossRatio);
		void StartProcessTimer();

		// webrtc::PacketRouter.
	public:
		void SendPacket(RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo) override;
		RTP::Packet* GeneratePadding(size_t size) override;

		// webrtc::TargetTransferRateObserver.
	public:
		void OnTargetTransferRate(webrtc::TargetTransferRate targetTransferRate) override;

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		Listener* listener { nullptr };
		BweType bweType;
		// At least MinBitrate. It is the maximum while no desired bitrate is set and the
		// controller's start rate.
		uint32_t initialAvailableBitrate { 0u };
		// 0: no limit.
		uint32_t maxOutgoingBitrate { 0u };
		uint32_t minOutgoingBitrate { 0u };
		Bitrates bitrates;
		// Set on the first due check; after that, a target equal to the initial bitrate is
		// ignored.
		bool availableBitrateEventCalled { false };
		// 0: never.
		uint64_t lastAvailableBitrateEventAtMs { 0u };
		TrendCalculator desiredBitrateTrend { DesiredBitrateDecreaseFactor };
		std::deque<double> packetLossHistory;
		// Weighted mean of packetLossHistory, newest weighing most.
		double packetLoss { 0.0 };
		std::unique_ptr<webrtc::GoogCcNetworkControllerFactory> controllerFactory;
		// Null until the first TransportConnected; most methods return early while it is.
		std::unique_ptr<webrtc::RtpTransportControllerSend> rtpTransportControllerSend;
		// Created with the controller; each padding request takes its packet from here.
		std::unique_ptr<RTP::ProbationGenerator> probationGenerator;
		std::unique_ptr<TimerHandle> processTimer;
	};
} // namespace RTC
