/*
 * Declares the send-side transport controller. It implements four interfaces and hands out itself
 * for the bandwidth, feedback and network-estimate observers, plus a pointer to its own pacer.
 * Construction sets only the constraints and the pacer. The network controller and its handler are
 * built when a target-rate observer registers, and GetProcessInterval returns the interval
 * reported by the controller factory.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/webrtc/BitrateConstraints.hpp"
#include "rtc/congestion/webrtc/CongestionControlHandler.hpp"
#include "rtc/congestion/webrtc/NetworkControllerInterface.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimateObserver.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimator.hpp"
#include "rtc/congestion/webrtc/PacedSender.hpp"
#include "rtc/congestion/webrtc/RTCPReportBlock.hpp"
#include "rtc/congestion/webrtc/RtcpBandwidthObserver.hpp"
#include "rtc/congestion/webrtc/RtpTransportControllerSendInterface.hpp"
#include "rtc/congestion/webrtc/TargetTransferRateObserver.hpp"
#include "rtc/congestion/webrtc/TransportFeedbackAdapter.hpp"
#include "rtc/congestion/webrtc/TransportFeedbackObserver.hpp"

namespace webrtc
{
	// Between the send-side client and the network controller: every event
	// becomes one controller call, and the update that comes back is applied
	// to the pacer and, with a new target rate, reported to the observer.
	// Synchronous, on the loop thread, with the loop clock.
	class RtpTransportControllerSend final : public RtpTransportControllerSendInterface,
																					 public RtcpBandwidthObserver,
																					 public TransportFeedbackObserver,
																					 public NetworkStateEstimateObserver
	{
	public:
		// Above this a per-packet transport overhead is taken for an error.
		static constexpr size_t kMaxOverheadBytes { 500u };

	public:
		RtpTransportControllerSend(
			PacketRouter* packet_router, NetworkStatePredictorFactoryInterface* predictor_factory,
			NetworkControllerFactoryInterface* controller_factory,
			const BitrateConstraints& bitrate_config);
		RtpTransportControllerSend(const RtpTransportControllerSend&) = delete;
		RtpTransportControllerSend& operator=(const RtpTransportControllerSend&) = delete;
		~RtpTransportControllerSend() override;

	public:
		// RtpTransportControllerSendInterface.
		PacketRouter* packet_router() override { return this->packet_router_; }
		// These accessors return this object itself, so the pointers callers keep are valid only
		// as long as it lives.
		NetworkStateEstimateObserver* network_state_estimate_observer() override { return this; }
		TransportFeedbackObserver* transport_feedback_observer() override { return this; }
		PacedSender* packet_sender() override { return &this->pacer_; }
		void SetAllocatedSendBitrateLimits(
			int min_send_bitrate_bps, int max_padding_bitrate_bps, int max_total_bitrate_bps) override;
		void SetPacingFactor(float pacing_factor) override;
		void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) override;
		void OnNetworkAvailability(bool network_available) override;
		RtcpBandwidthObserver* GetBandwidthObserver() override { return this; }
		void EnablePeriodicAlrProbing(bool enable) override;
		void OnSentPacket(const rtc::SentPacket& sent_packet, size_t size) override;
		void OnTransportOverheadChanged(size_t transport_overhead_per_packet) override;

		// RtcpBandwidthObserver.
		void OnReceivedEstimatedBitrate(uint32_t bitrate) override;
		void OnReceivedRtcpReceiverReport(
			const std::vector<RTCPReportBlock>& report_blocks, int64_t rtt, int64_t now_ms) override;

		// TransportFeedbackObserver.
		void OnAddPacket(const RtpPacketSendInfo& packet_info) override;
		void OnTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) override;

		// NetworkStateEstimateObserver.
		void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) override;

	public:
		// The controller's periodic update.
		void Process();
		// The update of these constraints is not posted: the controller reports
		// them with its next change.
		void SetClientBitratePreferences(const TargetRateConstraints& constraints);
		TimeDelta GetProcessInterval() const { return this->process_interval_; }

	private:
		static Timestamp Now();

	private:
		void MaybeCreateControllers();
		void UpdateControllerWithTimeInterval();
		void UpdateStreamsConfig();
		void OnReceivedRtcpReceiverReportBlocks(
			const std::vector<RTCPReportBlock>& report_blocks, int64_t now_ms);
		void PostUpdates(const NetworkControlUpdate& update);
		void UpdateControlState();

	private:
		const FieldTrialBasedConfig key_value_config_;
		// Borrowed; the pacer is constructed from the same router.
		PacketRouter* packet_router_;
		// Held by value, and packet_sender() returns its address, which stays valid for this
		// object's lifetime.
		PacedSender pacer_;
		// Null until RegisterTargetTransferRateObserver runs. UpdateControlState throws if a
		// target update arrives while it is still null.
		TargetTransferRateObserver* observer_ { nullptr };
		NetworkControllerFactoryInterface* const controller_factory_;
		TransportFeedbackAdapter feedback_adapter_;
		// Null until registration creates it. PostUpdates and OnNetworkAvailability dereference it
		// without a check.
		std::unique_ptr<CongestionControlHandler> control_handler_;
		// Null until registration. Every event method that posts to it assumes it exists.
		std::unique_ptr<NetworkControllerInterface> controller_;
		// Set from the factory in the constructor and set again when the controller is created.
		TimeDelta process_interval_;
		// The last report block per source SSRC, used to turn cumulative counters into per-report
		// deltas.
		std::map<uint32_t, RTCPReportBlock> last_report_blocks_;
		// Start of the interval that the next transport loss report covers. It starts at
		// construction time.
		Timestamp last_report_block_time_;
		// Holds the constraints from construction until the controller is created from them.
		NetworkControllerConfig initial_config_;
		StreamsConfig streams_config_;
		// Read once from the field trial at construction.
		const bool with_overhead_;
		const size_t overhead_bytes_per_packet_ { 0u };
		// Starts false, so the first OnNetworkAvailability(true) counts as a change.
		bool network_available_ { false };
	};
} // namespace webrtc
