// Implements the send-side transport controller. Most events (sent packet, transport feedback,
// REMB, receiver report, availability, stream config) become one message to the network
// controller. Each NetworkControlUpdate that comes back goes through PostUpdates, which applies
// the congestion window, pacing rates and probe clusters to the pacer and hands any new target
// rate to the control handler and then the observer. The controller and handler are created only
// in RegisterTargetTransferRateObserver, so the methods that use them need that call first.
// feedback_adapter_ tracks outstanding data, and that count is pushed to the pacer after every
// sent packet and every feedback.
#define QV_CLASS "webrtc::RtpTransportControllerSend"

#include "rtc/congestion/webrtc/RtpTransportControllerSend.hpp"

#include <algorithm>
#include <stdexcept>

#include "rtc/congestion/FieldTrial.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	RtpTransportControllerSend::RtpTransportControllerSend(
		PacketRouter* packet_router, NetworkStatePredictorFactoryInterface* /*predictor_factory*/,
		NetworkControllerFactoryInterface* controller_factory, const BitrateConstraints& bitrate_config)
			: packet_router_(packet_router), pacer_(packet_router),
				controller_factory_(controller_factory),
				process_interval_(controller_factory->GetProcessInterval()), last_report_block_time_(Now()),
				with_overhead_(field_trial::IsEnabled("WebRTC-SendSideBwe-WithOverhead"))
	{
		// A start rate of 0 or below throws, because this value seeds both the pacer and the
		// controller's starting rate.
		AssertThrow(bitrate_config.start_bitrate_bps > 0, "start bitrate must be > 0");

		TargetRateConstraints& constraints = this->initial_config_.constraints;

		constraints.at_time = Now();
		// Negative minimums clamp to 0. A max of 0 or below means no upper limit: for example,
		// max_bitrate_bps of -1 gives PlusInfinity.
		constraints.min_data_rate = DataRate::BitsPerSec(std::max(bitrate_config.min_bitrate_bps, 0));
		constraints.max_data_rate = bitrate_config.max_bitrate_bps > 0
																	? DataRate::BitsPerSec(bitrate_config.max_bitrate_bps)
																	: DataRate::PlusInfinity();
		constraints.starting_rate = DataRate::BitsPerSec(bitrate_config.start_bitrate_bps);
		// The config keeps a pointer to this object's own member, so it is valid only while this
		// controller lives.
		this->initial_config_.key_value_config = &this->key_value_config_;

		// Pacing starts at the start rate with no padding, before any network controller exists.
		this->pacer_.SetPacingRates(static_cast<uint32_t>(bitrate_config.start_bitrate_bps), 0u);
	}

	RtpTransportControllerSend::~RtpTransportControllerSend() = default;

	void RtpTransportControllerSend::SetAllocatedSendBitrateLimits(
		int min_send_bitrate_bps, int max_padding_bitrate_bps, int max_total_bitrate_bps)
	{
		this->streams_config_.min_total_allocated_bitrate = DataRate::BitsPerSec(min_send_bitrate_bps);
		this->streams_config_.max_padding_rate = DataRate::BitsPerSec(max_padding_bitrate_bps);
		this->streams_config_.max_total_allocated_bitrate = DataRate::BitsPerSec(max_total_bitrate_bps);
		// UpdateStreamsConfig posts only once a controller exists. Values set before registration
		// stay in streams_config_ until a later call posts them.
		UpdateStreamsConfig();
	}

	void RtpTransportControllerSend::SetPacingFactor(float pacing_factor)
	{
		this->streams_config_.pacing_factor = static_cast<double>(pacing_factor);
		UpdateStreamsConfig();
	}

	void RtpTransportControllerSend::RegisterTargetTransferRateObserver(
		TargetTransferRateObserver* observer)
	{
		// A second registration throws. Registering also reports the start rate and creates the
		// handler and the controller.
		AssertThrow(observer_ == nullptr, "observer already set");

		this->observer_ = observer;
		// The observer gets the start rate before the controller exists, so it has a rate before
		// any update arrives.
		this->observer_->OnStartRateUpdate(*this->initial_config_.constraints.starting_rate);
		MaybeCreateControllers();
	}

	void RtpTransportControllerSend::OnNetworkAvailability(bool network_available)
	{
		// A repeated value does nothing. network_available_ starts false, so an initial call with
		// false is a no-op.
		if (network_available == this->network_available_)
		{
			return;
		}

		this->network_available_ = network_available;

		if (network_available)
		{
			this->pacer_.Resume();
		}
		else
		{
			this->pacer_.Pause();
		}

		// Outstanding data is reset to 0 on every change, whether the network goes up or down.
		this->pacer_.UpdateOutstandingData(0);
		// This uses the handler and controller created at registration, so it needs
		// RegisterTargetTransferRateObserver to have run.
		this->control_handler_->SetNetworkAvailability(network_available);

		NetworkAvailability msg;

		msg.at_time = Now();
		msg.network_available = network_available;
		PostUpdates(this->controller_->OnNetworkAvailability(msg));
		// A change of availability is reported even without a new target.
		UpdateControlState();
	}

	void RtpTransportControllerSend::EnablePeriodicAlrProbing(bool enable)
	{
		this->streams_config_.requests_alr_probing = enable;
		UpdateStreamsConfig();
	}

	void RtpTransportControllerSend::OnSentPacket(const rtc::SentPacket& sent_packet, size_t /*size*/)
	{
		// ProcessSentPacket may yield no message. The outstanding-data update below runs either
		// way.
		if (const auto packet_msg = this->feedback_adapter_.ProcessSentPacket(sent_packet))
		{
			PostUpdates(this->controller_->OnSentPacket(*packet_msg));
		}

		this->pacer_.UpdateOutstandingData(this->feedback_adapter_.GetOutstandingData().bytes());
	}

	void RtpTransportControllerSend::OnTransportOverheadChanged(size_t transport_overhead_per_packet)
	{
		if (transport_overhead_per_packet >= kMaxOverheadBytes)
		{
			LogError("transport overhead exceeds: %zu", kMaxOverheadBytes);
		}
	}

	void RtpTransportControllerSend::OnReceivedEstimatedBitrate(uint32_t bitrate)
	{
		RemoteBitrateReport msg;

		msg.receive_time = Now();
		msg.bandwidth = DataRate::BitsPerSec(bitrate);
		// The REMB value is stamped with the loop clock, not with any RTCP time.
		PostUpdates(this->controller_->OnRemoteBitrateReport(msg));
	}

	void RtpTransportControllerSend::OnReceivedRtcpReceiverReport(
		const std::vector<RTCPReportBlock>& report_blocks, int64_t rtt, int64_t now_ms)
	{
		// Loss blocks are processed even when rtt is 0. An rtt of 0 only skips the RTT update
		// below.
		OnReceivedRtcpReceiverReportBlocks(report_blocks, now_ms);

		if (rtt == 0)
		{
			return;
		}

		RoundTripTimeUpdate msg;

		msg.receive_time = Timestamp::Millis(now_ms);
		msg.round_trip_time = TimeDelta::Millis(rtt);
		// The RTT is sent as the raw value passed in, not as a smoothed one.
		msg.smoothed = false;
		PostUpdates(this->controller_->OnRoundTripTimeUpdate(msg));
	}

	void RtpTransportControllerSend::OnAddPacket(const RtpPacketSendInfo& packet_info)
	{
		// Per-packet overhead is added only when the WebRTC-SendSideBwe-WithOverhead trial is on;
		// otherwise 0 is passed.
		this->feedback_adapter_.AddPacket(
			packet_info, this->with_overhead_ ? this->overhead_bytes_per_packet_ : 0u, Now());
	}

	void RtpTransportControllerSend::OnTransportFeedback(
		const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
	{
		if (const auto feedback_msg = this->feedback_adapter_.ProcessTransportFeedback(feedback, Now()))
		{
			PostUpdates(this->controller_->OnTransportPacketsFeedback(*feedback_msg));
		}

		this->pacer_.UpdateOutstandingData(this->feedback_adapter_.GetOutstandingData().bytes());
	}

	void RtpTransportControllerSend::OnRemoteNetworkEstimate(NetworkStateEstimate estimate)
	{
		// The time is stamped with the loop clock, replacing any time the estimate carried.
		// Because the parameter is taken by value, the change stays local.
		estimate.update_time = Now();
		// Like the constraints, a remote estimate shows in a later update only.
		this->controller_->OnNetworkStateEstimate(estimate);
	}

	void RtpTransportControllerSend::Process()
	{
		UpdateControllerWithTimeInterval();
	}

	void
	RtpTransportControllerSend::SetClientBitratePreferences(const TargetRateConstraints& constraints)
	{
		this->controller_->OnTargetRateConstraints(constraints);
	}

	Timestamp RtpTransportControllerSend::Now()
	{
		// Loop clock in milliseconds, so every Timestamp made here has 1 ms resolution.
		return Timestamp::Millis(static_cast<int64_t>(DepLibUV::NowMs()));
	}

	void RtpTransportControllerSend::MaybeCreateControllers()
	{
		AssertThrow(!controller_, "controller already set");
		AssertThrow(!control_handler_, "controller handler already set");

		// The handler is created first because UpdateControllerWithTimeInterval below can post a
		// target rate, and PostUpdates then needs the handler.
		this->control_handler_ = std::make_unique<CongestionControlHandler>();
		// Restamped so the controller sees its creation time rather than this object's
		// construction time.
		this->initial_config_.constraints.at_time = Now();
		this->controller_ = this->controller_factory_->Create(this->initial_config_);
		// Re-read from the factory after Create, replacing the value taken in the constructor.
		this->process_interval_ = this->controller_factory_->GetProcessInterval();
		// An immediate process tick lets the controller's first update reach the pacer and
		// observer at once.
		UpdateControllerWithTimeInterval();
	}

	void RtpTransportControllerSend::UpdateControllerWithTimeInterval()
	{
		AssertThrow(controller_, "controller not set");

		ProcessInterval msg;

		msg.at_time = Now();
		PostUpdates(this->controller_->OnProcessInterval(msg));
	}

	void RtpTransportControllerSend::UpdateStreamsConfig()
	{
		this->streams_config_.at_time = Now();

		if (this->controller_)
		{
			PostUpdates(this->controller_->OnStreamsConfig(this->streams_config_));
		}
	}

	void RtpTransportControllerSend::OnReceivedRtcpReceiverReportBlocks(
		const std::vector<RTCPReportBlock>& report_blocks, int64_t now_ms)
	{
		// An empty list leaves both the stored blocks and last_report_block_time_ unchanged.
		if (report_blocks.empty())
		{
			return;
		}

		int32_t total_packets_lost_delta { 0 };
		int32_t total_packets_delta { 0 };

		for (const RTCPReportBlock& block : report_blocks)
		{
			const auto it = this->last_report_blocks_.find(block.source_ssrc);

			// The first block from an SSRC only seeds the map, because deltas need a previous
			// block. So a stream's first report adds nothing.
			if (it != this->last_report_blocks_.end())
			{
				// 32-bit arithmetic, as the counters wrap.
				total_packets_lost_delta = static_cast<int32_t>(
					static_cast<uint32_t>(total_packets_lost_delta) +
					static_cast<uint32_t>(block.packets_lost) -
					static_cast<uint32_t>(it->second.packets_lost));
				// For example, a previous extended highest sequence of 1000 and a current one of
				// 1100 add 100. Unsigned subtraction still gives the difference across a 2^32
				// wrap.
				total_packets_delta = static_cast<int32_t>(
					static_cast<uint32_t>(total_packets_delta) + block.extended_highest_sequence_number -
					it->second.extended_highest_sequence_number);
			}

			this->last_report_blocks_[block.source_ssrc] = block;
		}

		// No new packets in any known stream means nothing is reported. last_report_block_time_
		// stays put, so the next report covers the whole gap.
		if (total_packets_delta == 0)
		{
			return;
		}

		// For example, 100 expected with 5 lost gives 95 received. If losses reach or exceed the
		// packet count, the report is dropped.
		const int32_t packets_received_delta = total_packets_delta - total_packets_lost_delta;

		if (packets_received_delta <= 0)
		{
			return;
		}

		const Timestamp now = Timestamp::Millis(now_ms);
		TransportLossReport msg;

		msg.packets_lost_delta = static_cast<uint64_t>(static_cast<int64_t>(total_packets_lost_delta));
		msg.packets_received_delta = static_cast<uint64_t>(packets_received_delta);
		msg.receive_time = now;
		// The report spans from the previous posted report, or from construction, up to now.
		msg.start_time = this->last_report_block_time_;
		msg.end_time = now;
		PostUpdates(this->controller_->OnTransportLossReport(msg));
		// Advanced only after a report is posted, so skipped reports widen the next report's
		// interval.
		this->last_report_block_time_ = now;
	}

	void RtpTransportControllerSend::PostUpdates(const NetworkControlUpdate& update)
	{
		// An infinite window is passed to the pacer as -1.
		if (update.congestion_window)
		{
			this->pacer_.SetCongestionWindow(
				update.congestion_window->IsFinite() ? update.congestion_window->bytes() : -1);
		}

		if (update.pacer_config)
		{
			// Bytes over a window in microseconds become bps: bytes * 8 * 1e6 / window_us. For
			// example, 12500 bytes over 100000 us gives 1000000 bps.
			const int64_t window_us = update.pacer_config->time_window.us();

			this->pacer_.SetPacingRates(
				static_cast<uint32_t>(update.pacer_config->data_window.bytes() * 8000000 / window_us),
				static_cast<uint32_t>(update.pacer_config->pad_window.bytes() * 8000000 / window_us));
		}

		for (const ProbeClusterConfig& probe : update.probe_cluster_configs)
		{
			// Each probe cluster config becomes a pacer probe cluster under the same id.
			this->pacer_.CreateProbeCluster(static_cast<int>(probe.target_data_rate.bps()), probe.id);
		}

		if (update.target_rate)
		{
			// Only a new target rate reaches the observer; updates that touch only the pacer do
			// not notify it.
			this->control_handler_->SetTargetRate(*update.target_rate);
			UpdateControlState();
		}
	}

	void RtpTransportControllerSend::UpdateControlState()
	{
		// An empty optional from the handler means the observer is not called.
		const auto update = this->control_handler_->GetUpdate();

		if (!update)
		{
			return;
		}

		// An update that arrives while no observer is registered throws here.
		AssertThrow(observer_ != nullptr, "no observer");

		this->observer_->OnTargetTransferRate(*update);
	}
} // namespace webrtc
