// Combines the loss-based estimate (bandwidth_estimation_), the delay-based one
// (delay_based_bwe_), probing, ALR detection and an optional congestion window into the target
// rate, pacing budget and probe clusters of each NetworkControlUpdate. Each On* handler feeds its
// message to these parts. Those that may move the estimate end in MaybeTriggerOnNetworkChanged,
// which emits a target only when something changed. Transport feedback is the main path: it
// measures RTTs and acknowledged and probe rates, runs the delay-based step and may ask for
// probes. The first OnProcessInterval applies the construction-time constraints once.
#define QV_CLASS "webrtc::GoogCcNetworkController"

#include "rtc/congestion/webrtc/GoogCcNetworkController.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		bool IsEnabled(const WebRtcKeyValueConfig* config, std::string_view key)
		{
			// Only a value beginning with "Enabled" turns a feature on. IsNotDisabled works the
			// other way: the feature is on unless the value begins with "Disabled".
			return config->Lookup(key).starts_with("Enabled");
		}

		bool IsNotDisabled(const WebRtcKeyValueConfig* config, std::string_view key)
		{
			return !config->Lookup(key).starts_with("Disabled");
		}

		// Bytes per second at this rate; an infinite rate gives none.
		DataSize BytesPerSecond(DataRate rate)
		{
			if (rate.IsInfinite())
			{
				return DataSize::Zero();
			}

			return rate * TimeDelta::Seconds(1);
		}

		DataRate StartingRate(const NetworkControllerConfig& config)
		{
			// Throws when the configuration has no starting rate, so the controller cannot be
			// built without one.
			AssertThrow(config.constraints.starting_rate.has_value(), "starting_rate must be present");

			return *config.constraints.starting_rate;
		}

		void Append(std::vector<ProbeClusterConfig>* to, std::vector<ProbeClusterConfig> probes)
		{
			to->insert(to->end(), probes.begin(), probes.end());
		}
	} // namespace

	// key_value_config_ is read by the later initialisers. last_pushback_target_rate_ copies
	// last_loss_based_target_rate_, so both start at the configured starting rate. When the
	// message has no key-value config, trial_based_config_ serves instead.
	GoogCcNetworkController::GoogCcNetworkController(
		NetworkControllerConfig config, GoogCcConfig goog_cc_config)
			: key_value_config_(config.key_value_config ? config.key_value_config : &trial_based_config_),
				packet_feedback_only_(goog_cc_config.feedback_only),
				use_stable_bandwidth_estimate_(
					IsEnabled(key_value_config_, "WebRTC-Bwe-StableBandwidthEstimate")),
				use_downlink_delay_for_congestion_window_(
					IsEnabled(key_value_config_, "WebRTC-Bwe-CongestionWindowDownlinkDelay")),
				fall_back_to_probe_rate_(IsEnabled(key_value_config_, "WebRTC-Bwe-ProbeRateFallback")),
				use_min_allocatable_as_lower_bound_(
					IsNotDisabled(key_value_config_, "WebRTC-Bwe-MinAllocAsLowerBound")),
				rate_control_settings_(RateControlSettings::ParseFromKeyValueConfig(key_value_config_)),
				probe_controller_(std::make_unique<ProbeController>(key_value_config_)),
				congestion_window_pushback_controller_(
					rate_control_settings_.UseCongestionWindowPushback()
						? std::make_unique<CongestionWindowPushbackController>(key_value_config_)
						: nullptr),
				bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>()),
				alr_detector_(std::make_unique<AlrDetector>(key_value_config_)),
				probe_bitrate_estimator_(std::make_unique<ProbeBitrateEstimator>()),
				network_estimator_(std::move(goog_cc_config.network_state_estimator)),
				network_state_predictor_(std::move(goog_cc_config.network_state_predictor)),
				delay_based_bwe_(
					std::make_unique<DelayBasedBwe>(key_value_config_, network_state_predictor_.get())),
				acknowledged_bitrate_estimator_(
					std::make_unique<AcknowledgedBitrateEstimator>(key_value_config_)),
				initial_config_(config), last_loss_based_target_rate_(StartingRate(config)),
				last_pushback_target_rate_(last_loss_based_target_rate_),
				pacing_factor_(config.stream_based_config.pacing_factor.value_or(kDefaultPacingFactor)),
				min_total_allocated_bitrate_(
					config.stream_based_config.min_total_allocated_bitrate.value_or(DataRate::Zero())),
				max_padding_rate_(config.stream_based_config.max_padding_rate.value_or(DataRate::Zero()))
	{
		// Reads both safe-reset options from one trial string; missing or unreadable entries keep
		// their defaults.
		ParseFieldTrial(
			{ &this->safe_reset_on_route_change_, &this->safe_reset_acknowledged_rate_ },
			this->key_value_config_->Lookup("WebRTC-Bwe-SafeResetOnRouteChange"));

		if (this->delay_based_bwe_)
		{
			// Gives the new delay-based estimator the congestion controller's floor before any
			// constraints arrive; ResetConstraints later replaces it with min_data_rate_.
			this->delay_based_bwe_->SetMinBitrate(congestion_controller::GetMinBitrate());
		}
	}

	NetworkControlUpdate GoogCcNetworkController::OnNetworkAvailability(NetworkAvailability msg)
	{
		NetworkControlUpdate update;

		update.probe_cluster_configs = this->probe_controller_->OnNetworkAvailability(msg);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg)
	{
		// With safe reset on, the new route's starting rate is capped by what the old route
		// achieved: the acknowledged rate (or its peek value), or else the loss-based estimate.
		// Example: constraints start at 1 Mbps and the old route acknowledged 600 kbps, so the new
		// route starts at 600 kbps.
		if (this->safe_reset_on_route_change_)
		{
			std::optional<DataRate> estimated_bitrate;

			if (this->safe_reset_acknowledged_rate_)
			{
				estimated_bitrate = this->acknowledged_bitrate_estimator_->bitrate();

				if (!estimated_bitrate)
				{
					estimated_bitrate = this->acknowledged_bitrate_estimator_->PeekRate();
				}
			}
			else
			{
				int32_t target_bitrate_bps { 0 };
				uint8_t fraction_loss { 0u };
				int64_t rtt_ms { 0 };

				this->bandwidth_estimation_->CurrentEstimate(&target_bitrate_bps, &fraction_loss, &rtt_ms);
				estimated_bitrate = DataRate::BitsPerSec(target_bitrate_bps);
			}

			if (estimated_bitrate)
			{
				auto& starting_rate = msg.constraints.starting_rate;

				starting_rate =
					starting_rate ? std::min(*starting_rate, *estimated_bitrate) : *estimated_bitrate;
			}
		}

		// Per-route estimators are rebuilt here. The recreated delay-based estimator has no start
		// or minimum rate until ResetConstraints below sets them, so that call must follow the
		// recreation.
		this->acknowledged_bitrate_estimator_ =
			std::make_unique<AcknowledgedBitrateEstimator>(this->key_value_config_);
		this->probe_bitrate_estimator_ = std::make_unique<ProbeBitrateEstimator>();

		if (this->network_estimator_)
		{
			this->network_estimator_->OnRouteChange(msg);
		}

		this->delay_based_bwe_ = std::make_unique<DelayBasedBwe>(
			this->key_value_config_, this->network_state_predictor_.get());
		this->bandwidth_estimation_->OnRouteChange();
		this->probe_controller_->Reset(msg.at_time.ms());

		NetworkControlUpdate update;

		update.probe_cluster_configs = ResetConstraints(msg.constraints);
		MaybeTriggerOnNetworkChanged(&update, msg.at_time);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnProcessInterval(ProcessInterval msg)
	{
		NetworkControlUpdate update;

		// The constraints and stream settings given at construction are applied on the first
		// interval only; clearing initial_config_ makes later intervals skip this block.
		if (this->initial_config_)
		{
			update.probe_cluster_configs = ResetConstraints(this->initial_config_->constraints);
			update.pacer_config = GetPacingRates(msg.at_time);

			const StreamsConfig& streams = this->initial_config_->stream_based_config;

			if (streams.requests_alr_probing)
			{
				this->probe_controller_->EnablePeriodicAlrProbing(*streams.requests_alr_probing);
			}

			if (streams.max_total_allocated_bitrate)
			{
				Append(
					&update.probe_cluster_configs,
					this->probe_controller_->OnMaxTotalAllocatedBitrate(
						streams.max_total_allocated_bitrate->bps(), msg.at_time.ms()));
				// Recording the maximum lets OnStreamsConfig ignore the same value when it arrives
				// again.
				this->max_total_allocated_bitrate_ = *streams.max_total_allocated_bitrate;
			}

			this->initial_config_.reset();
		}

		if (this->congestion_window_pushback_controller_ && msg.pacer_queue)
		{
			this->congestion_window_pushback_controller_->UpdatePacingQueue(msg.pacer_queue->bytes());
		}

		// Every interval lets the loss-based estimate advance with time. The probe controller then
		// gets the current ALR start before it is asked for periodic probes.
		this->bandwidth_estimation_->UpdateEstimate(msg.at_time);

		const std::optional<int64_t> start_time_ms =
			this->alr_detector_->GetApplicationLimitedRegionStartTime(msg.at_time.ms());

		this->probe_controller_->SetAlrStartTimeMs(start_time_ms);
		Append(&update.probe_cluster_configs, this->probe_controller_->Process(msg.at_time.ms()));
		ApplyDataWindow(&update);
		MaybeTriggerOnNetworkChanged(&update, msg.at_time);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport msg)
	{
		// REMB is ignored when only transport feedback is used; otherwise it goes to the
		// loss-based estimator as the receiver's estimate. No update is returned, so any effect
		// appears at the next MaybeTriggerOnNetworkChanged.
		if (this->packet_feedback_only_)
		{
			LogError("Received REMB for packet feedback only GoogCC");

			return {};
		}

		this->bandwidth_estimation_->UpdateReceiverEstimate(msg.receive_time, msg.bandwidth);

		return {};
	}

	NetworkControlUpdate GoogCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate msg)
	{
		// Smoothed RTTs are skipped, and in feedback-only mode RTT comes from packet feedback
		// instead, so only raw samples from other sources are used here.
		if (this->packet_feedback_only_ || msg.smoothed)
		{
			return {};
		}

		if (this->delay_based_bwe_)
		{
			this->delay_based_bwe_->OnRttUpdate(msg.round_trip_time);
		}

		this->bandwidth_estimation_->UpdateRtt(msg.round_trip_time, msg.receive_time);

		return {};
	}

	NetworkControlUpdate GoogCcNetworkController::OnSentPacket(SentPacket sent_packet)
	{
		// Each sent packet feeds the ALR detector, and the acknowledged-rate estimator is told
		// whether the sender is currently application limited.
		this->alr_detector_->OnBytesSent(
			static_cast<size_t>(sent_packet.size.bytes()), sent_packet.send_time.ms());
		this->acknowledged_bitrate_estimator_->SetAlr(
			this->alr_detector_->GetApplicationLimitedRegionStartTime().has_value());

		if (!this->first_packet_sent_)
		{
			this->first_packet_sent_ = true;
			// Start the RTT back-off's clock with the first packet.
			this->bandwidth_estimation_->UpdatePropagationRtt(sent_packet.send_time, TimeDelta::Zero());
		}

		this->bandwidth_estimation_->OnSentPacket(sent_packet);

		// Without pushback, data in flight cannot change the target, so there is nothing to
		// report.
		if (!this->congestion_window_pushback_controller_)
		{
			return {};
		}

		this->congestion_window_pushback_controller_->UpdateOutstandingData(
			sent_packet.data_in_flight.bytes());

		NetworkControlUpdate update;

		MaybeTriggerOnNetworkChanged(&update, sent_packet.send_time);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnStreamsConfig(StreamsConfig msg)
	{
		NetworkControlUpdate update;

		if (msg.requests_alr_probing)
		{
			this->probe_controller_->EnablePeriodicAlrProbing(*msg.requests_alr_probing);
		}

		// Only a changed maximum is acted on: it triggers a probe up to the new maximum if the
		// settings ask for one, and otherwise just sets a new probe ceiling.
		if (
			msg.max_total_allocated_bitrate &&
			*msg.max_total_allocated_bitrate != this->max_total_allocated_bitrate_)
		{
			if (this->rate_control_settings_.TriggerProbeOnMaxAllocatedBitrateChange())
			{
				update.probe_cluster_configs = this->probe_controller_->OnMaxTotalAllocatedBitrate(
					msg.max_total_allocated_bitrate->bps(), msg.at_time.ms());
			}
			else
			{
				this->probe_controller_->SetMaxBitrate(msg.max_total_allocated_bitrate->bps());
			}

			this->max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
		}

		bool pacing_changed { false };

		// Written so that a NaN counts as a change.
		if (msg.pacing_factor && !(*msg.pacing_factor == this->pacing_factor_))
		{
			this->pacing_factor_ = *msg.pacing_factor;
			pacing_changed = true;
		}

		if (
			msg.min_total_allocated_bitrate &&
			*msg.min_total_allocated_bitrate != this->min_total_allocated_bitrate_)
		{
			this->min_total_allocated_bitrate_ = *msg.min_total_allocated_bitrate;
			pacing_changed = true;

			// ClampConstraints only takes maxima, so a higher allocatable minimum lifts
			// min_data_rate_, while a lower one leaves it where it was. Example: a 30 kbps floor
			// and a new allocatable minimum of 100 kbps give a 100 kbps floor, with the controller
			// minimum below both. The new floor then goes to both estimators.
			if (this->use_min_allocatable_as_lower_bound_)
			{
				ClampConstraints();
				this->delay_based_bwe_->SetMinBitrate(this->min_data_rate_);
				this->bandwidth_estimation_->SetMinMaxBitrate(this->min_data_rate_, this->max_data_rate_);
			}
		}

		if (msg.max_padding_rate && *msg.max_padding_rate != this->max_padding_rate_)
		{
			this->max_padding_rate_ = *msg.max_padding_rate;
			pacing_changed = true;
		}

		// Pacing depends on the pacing factor, the allocatable minimum and the padding cap, so a
		// change to any of them sends a new pacer config.
		if (pacing_changed)
		{
			update.pacer_config = GetPacingRates(msg.at_time);
		}

		return update;
	}

	NetworkControlUpdate
	GoogCcNetworkController::OnTargetRateConstraints(TargetRateConstraints constraints)
	{
		NetworkControlUpdate update;

		// The new limits replace the old ones entirely, reset both estimators' rates, and may
		// start probes.
		update.probe_cluster_configs = ResetConstraints(constraints);
		MaybeTriggerOnNetworkChanged(&update, constraints.at_time);

		return update;
	}

	void GoogCcNetworkController::ClampConstraints()
	{
		// The delay-based estimate can go as low as the congestion controller's
		// minimum, so the target must be allowed down there too.
		this->min_data_rate_ = std::max(this->min_data_rate_, congestion_controller::GetMinBitrate());

		if (this->use_min_allocatable_as_lower_bound_)
		{
			this->min_data_rate_ = std::max(this->min_data_rate_, this->min_total_allocated_bitrate_);
		}

		// Example: a 50 kbps minimum, a 200 kbps allocatable minimum and a 150 kbps maximum give a
		// 200 kbps minimum and, after the error log, a 200 kbps maximum.
		if (this->max_data_rate_ < this->min_data_rate_)
		{
			LogError(
				"max bitrate smaller than min bitrate [max_data_rate_:%lli, min_data_rate_:%lli]",
				static_cast<long long>(this->max_data_rate_.bps()),
				static_cast<long long>(this->min_data_rate_.bps()));

			this->max_data_rate_ = this->min_data_rate_;
		}

		if (this->starting_rate_ && *this->starting_rate_ < this->min_data_rate_)
		{
			LogError(
				"start bitrate smaller than min bitrate [starting_rate_:%lli, min_data_rate_:%lli]",
				static_cast<long long>(this->starting_rate_->bps()),
				static_cast<long long>(this->min_data_rate_.bps()));

			this->starting_rate_ = this->min_data_rate_;
		}
	}

	std::vector<ProbeClusterConfig>
	GoogCcNetworkController::ResetConstraints(TargetRateConstraints new_constraints)
	{
		// A missing minimum starts from zero before ClampConstraints raises it, and a missing
		// maximum means no ceiling. An absent starting rate leaves the delay-based start
		// untouched.
		this->min_data_rate_ = new_constraints.min_data_rate.value_or(DataRate::Zero());
		this->max_data_rate_ = new_constraints.max_data_rate.value_or(DataRate::PlusInfinity());
		this->starting_rate_ = new_constraints.starting_rate;

		ClampConstraints();

		this->bandwidth_estimation_->SetBitrates(
			this->starting_rate_, this->min_data_rate_, this->max_data_rate_, new_constraints.at_time);

		if (this->starting_rate_)
		{
			this->delay_based_bwe_->SetStartBitrate(*this->starting_rate_);
		}

		this->delay_based_bwe_->SetMinBitrate(this->min_data_rate_);

		// The probe controller takes plain bps, with -1 for an absent or infinite value.
		const int64_t start_bps =
			this->starting_rate_ && this->starting_rate_->IsFinite() ? this->starting_rate_->bps() : -1;
		const int64_t max_bps = this->max_data_rate_.IsFinite() ? this->max_data_rate_.bps() : -1;

		return this->probe_controller_->SetBitrates(
			this->min_data_rate_.bps(), start_bps, max_bps, new_constraints.at_time.ms());
	}

	NetworkControlUpdate GoogCcNetworkController::OnTransportLossReport(TransportLossReport msg)
	{
		if (this->packet_feedback_only_)
		{
			return {};
		}

		// The expected count is lost plus received since the previous report: 3 lost and 97
		// received give 3 of 100.
		const auto packets_lost = static_cast<int32_t>(msg.packets_lost_delta);
		const auto packets_received = static_cast<int32_t>(msg.packets_received_delta);

		this->bandwidth_estimation_->UpdatePacketsLost(
			packets_lost, packets_lost + packets_received, msg.receive_time);

		return {};
	}

	void GoogCcNetworkController::UpdateCongestionWindowSize(TimeDelta time_since_last_packet)
	{
		// Requires feedback_max_rtts_ to hold at least one value; the only call here follows a
		// push of a measured RTT.
		const int64_t min_feedback_max_rtt_ms =
			*std::min_element(this->feedback_max_rtts_.begin(), this->feedback_max_rtts_.end());
		// The window covers the shortest recent round trip plus some queueing.
		TimeDelta time_window = TimeDelta::Millis(
			min_feedback_max_rtt_ms + this->rate_control_settings_.GetCongestionWindowAdditionalTimeMs());

		if (this->use_downlink_delay_for_congestion_window_)
		{
			time_window += time_since_last_packet;
		}

		// Example: a 1 Mbps target with a 100 ms minimum RTT and 100 ms extra gives a 200 ms
		// window of 25000 bytes. With a previous window of 15000 bytes the mean is 20000, then
		// raised to at least kMinCongestionWindow.
		DataSize data_window = this->last_loss_based_target_rate_ * time_window;

		if (this->current_data_window_)
		{
			data_window = (data_window + *this->current_data_window_) / int64_t { 2 };
		}

		data_window = std::max(kMinCongestionWindow, data_window);

		this->current_data_window_ = data_window;
	}

	NetworkControlUpdate
	GoogCcNetworkController::OnTransportPacketsFeedback(TransportPacketsFeedback report)
	{
		// An empty report returns at once, before the in-flight count is even updated.
		if (report.packet_feedbacks.empty())
		{
			return {};
		}

		if (this->congestion_window_pushback_controller_)
		{
			this->congestion_window_pushback_controller_->UpdateOutstandingData(
				report.data_in_flight.bytes());
		}

		// received can be empty even when packet_feedbacks is not, which is why the RTT block
		// below is guarded.
		const std::vector<PacketResult> received = report.ReceivedWithSendInfo();
		Timestamp max_recv_time { Timestamp::MinusInfinity() };
		bool is_rtt_measured { false };

		for (const auto& feedback : received)
		{
			max_recv_time = std::max(max_recv_time, feedback.receive_time);
		}

		if (!received.empty())
		{
			TimeDelta max_feedback_rtt { TimeDelta::MinusInfinity() };
			TimeDelta min_propagation_rtt { TimeDelta::PlusInfinity() };

			// feedback_rtt runs from send to feedback_time, and propagation_rtt removes the time a
			// packet's report waited behind the last arrival. Example: sent at 0, received at 40
			// ms, last arrival at 50 ms and feedback at 60 ms give an RTT of 60 ms, a pending time
			// of 10 ms and a propagation RTT of 50 ms.
			for (const auto& feedback : received)
			{
				const TimeDelta feedback_rtt = report.feedback_time - feedback.sent_packet.send_time;
				const TimeDelta min_pending_time = max_recv_time - feedback.receive_time;
				const TimeDelta propagation_rtt = feedback_rtt - min_pending_time;

				max_feedback_rtt = std::max(max_feedback_rtt, feedback_rtt);
				min_propagation_rtt = std::min(min_propagation_rtt, propagation_rtt);
			}

			if (max_feedback_rtt.IsFinite())
			{
				// Keeps at most kMaxFeedbackRttWindow per-report maxima, dropping the oldest. The
				// congestion window uses their minimum, and feedback-only mode uses their mean.
				this->feedback_max_rtts_.push_back(max_feedback_rtt.ms());

				if (this->feedback_max_rtts_.size() > kMaxFeedbackRttWindow)
				{
					this->feedback_max_rtts_.pop_front();
				}

				this->bandwidth_estimation_->UpdatePropagationRtt(
					report.feedback_time, min_propagation_rtt);
				is_rtt_measured = true;
			}
		}

		if (this->packet_feedback_only_)
		{
			if (!this->feedback_max_rtts_.empty() && this->delay_based_bwe_)
			{
				// Example: maxima of 100, 120 and 140 ms give a 120 ms mean.
				int32_t sum_rtt_ms { 0 };

				for (const int64_t rtt_ms : this->feedback_max_rtts_)
				{
					sum_rtt_ms = static_cast<int32_t>(sum_rtt_ms + rtt_ms);
				}

				const int32_t mean_rtt_ms =
					sum_rtt_ms / static_cast<int32_t>(this->feedback_max_rtts_.size());

				this->delay_based_bwe_->OnRttUpdate(TimeDelta::Millis(mean_rtt_ms));
			}

			TimeDelta feedback_min_rtt { TimeDelta::PlusInfinity() };

			for (const auto& feedback : received)
			{
				const TimeDelta pending_time = feedback.receive_time - max_recv_time;
				const TimeDelta rtt = report.feedback_time - feedback.sent_packet.send_time - pending_time;

				feedback_min_rtt = std::min(rtt, feedback_min_rtt);
			}

			// Only the smallest value over the received packets reaches the loss-based estimator
			// as its RTT.
			if (feedback_min_rtt.IsFinite())
			{
				this->bandwidth_estimation_->UpdateRtt(feedback_min_rtt, report.feedback_time);
			}

			// Losses accumulate across reports and are handed on at most once per
			// kLossUpdateInterval; a packet with an infinite receive time counts as lost. Example:
			// two reports of 50 packets with 2 lost give 2 of 100 when the interval expires.
			this->expected_packets_since_last_loss_update_ +=
				static_cast<int32_t>(report.packet_feedbacks.size());

			for (const auto& packet_feedback : report.packet_feedbacks)
			{
				if (packet_feedback.receive_time.IsInfinite())
				{
					this->lost_packets_since_last_loss_update_ += 1;
				}
			}

			if (report.feedback_time > this->next_loss_update_)
			{
				this->next_loss_update_ = report.feedback_time + kLossUpdateInterval;
				this->bandwidth_estimation_->UpdatePacketsLost(
					this->lost_packets_since_last_loss_update_,
					this->expected_packets_since_last_loss_update_, report.feedback_time);
				this->expected_packets_since_last_loss_update_ = 0;
				this->lost_packets_since_last_loss_update_ = 0;
			}
		}

		const std::optional<int64_t> alr_start_time =
			this->alr_detector_->GetApplicationLimitedRegionStartTime();

		// On leaving ALR, both the acknowledged-rate estimator and the probe controller learn when
		// it ended; previously_in_alr_ carries the state between reports.
		if (this->previously_in_alr_ && !alr_start_time.has_value())
		{
			this->acknowledged_bitrate_estimator_->SetAlrEndedTime(report.feedback_time);
			this->probe_controller_->SetAlrEndedTimeMs(report.feedback_time.ms());
		}

		this->previously_in_alr_ = alr_start_time.has_value();

		const std::vector<PacketResult> sorted = report.SortedByReceiveTime();

		this->acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(sorted);

		std::optional<DataRate> acknowledged_bitrate = this->acknowledged_bitrate_estimator_->bitrate();

		for (const auto& feedback : sorted)
		{
			if (feedback.sent_packet.pacing_info.probe_cluster_id != PacedPacketInfo::kNotAProbe)
			{
				this->probe_bitrate_estimator_->HandleProbeAndEstimateBitrate(feedback);
			}
		}

		const std::optional<DataRate> probe_bitrate =
			this->probe_bitrate_estimator_->FetchAndResetLastEstimatedBitrate();

		// With the fallback option, a missing acknowledged rate is replaced by the last probe
		// estimate, which may itself be empty.
		if (this->fall_back_to_probe_rate_ && !acknowledged_bitrate)
		{
			acknowledged_bitrate = this->probe_bitrate_estimator_->last_estimate();
		}

		this->bandwidth_estimation_->SetAcknowledgedRate(acknowledged_bitrate, report.feedback_time);
		this->bandwidth_estimation_->IncomingPacketFeedbackVector(report);

		// The network estimate is refreshed before the delay-based step reads estimate_. Without
		// an estimator, estimate_ keeps whatever OnNetworkStateEstimate stored last.
		if (this->network_estimator_)
		{
			this->network_estimator_->OnTransportPacketsFeedback(report);
			this->estimate_ = this->network_estimator_->GetCurrentEstimate();
		}

		NetworkControlUpdate update;
		const DelayBasedBwe::Result result = this->delay_based_bwe_->IncomingPacketFeedbackVector(
			report, acknowledged_bitrate, probe_bitrate, this->estimate_, alr_start_time.has_value());

		if (result.updated)
		{
			if (result.probe)
			{
				this->bandwidth_estimation_->SetSendBitrate(result.target_bitrate, report.feedback_time);
			}

			// A new delay-based estimate caps the loss-based one.
			this->bandwidth_estimation_->UpdateDelayBasedEstimate(
				report.feedback_time, result.target_bitrate);
			MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
		}

		// Recovery from overuse refreshes the ALR start and then requests a probe; a back-off in
		// ALR is checked only when there was no recovery.
		if (result.recovered_from_overuse)
		{
			this->probe_controller_->SetAlrStartTimeMs(alr_start_time);
			Append(
				&update.probe_cluster_configs,
				this->probe_controller_->RequestProbe(report.feedback_time.ms()));
		}
		else if (result.backoff_in_alr)
		{
			// A back-off in ALR may come from the application, not the network:
			// probe whether the rate is still there.
			Append(
				&update.probe_cluster_configs,
				this->probe_controller_->RequestProbe(report.feedback_time.ms()));
		}

		// The window is recomputed only when this report produced an RTT, which also ensures that
		// feedback_max_rtts_ is not empty.
		if (this->rate_control_settings_.UseCongestionWindow() && is_rtt_measured)
		{
			UpdateCongestionWindowSize(TimeDelta::Zero());
		}

		// Runs on every report, so the update carries the current window or hands it to the
		// pushback controller.
		ApplyDataWindow(&update);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnNetworkStateEstimate(NetworkStateEstimate msg)
	{
		// Only stored. The next feedback report passes it to the delay-based estimator, unless a
		// network estimator overwrites it first.
		this->estimate_ = msg;

		return {};
	}

	NetworkControlUpdate GoogCcNetworkController::GetNetworkState(Timestamp at_time) const
	{
		// Rebuilds the last target from cached values without touching the estimators. Unlike
		// MaybeTriggerOnNetworkChanged, the target rate here is the bandwidth, not the pushback
		// rate.
		const DataRate bandwidth = this->use_stable_bandwidth_estimate_
																 ? this->bandwidth_estimation_->GetEstimatedLinkCapacity()
																 : this->last_loss_based_target_rate_;
		NetworkControlUpdate update;
		TargetTransferRate target_rate;

		target_rate.at_time = at_time;
		target_rate.network_estimate.at_time = at_time;
		target_rate.network_estimate.bandwidth = bandwidth;
		target_rate.network_estimate.round_trip_time = TimeDelta::Millis(this->last_estimated_rtt_ms_);
		target_rate.network_estimate.bwe_period = this->delay_based_bwe_->GetExpectedBwePeriod();
		// Loss arrives as a fraction of 255, so 51 gives 0.2.
		target_rate.network_estimate.loss_rate_ratio =
			static_cast<float>(this->last_estimated_fraction_loss_) / 255.0f;
		target_rate.target_rate = bandwidth;

		update.target_rate = target_rate;
		update.pacer_config = GetPacingRates(at_time);

		return update;
	}

	void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(
		NetworkControlUpdate* update, Timestamp at_time)
	{
		int32_t estimated_bitrate_bps { 0 };
		uint8_t fraction_loss { 0u };
		int64_t rtt_ms { 0 };

		this->bandwidth_estimation_->CurrentEstimate(&estimated_bitrate_bps, &fraction_loss, &rtt_ms);

		// With pushback, the target sent out is the pushed-back rate but never below the
		// loss-based minimum. Example: 800 kbps pushed back to 200 kbps with a 300 kbps minimum
		// sends 300 kbps.
		int64_t pushback_target_rate_bps = estimated_bitrate_bps;

		if (this->congestion_window_pushback_controller_)
		{
			const int64_t pushed_back = this->congestion_window_pushback_controller_->UpdateTargetBitrate(
				static_cast<uint32_t>(estimated_bitrate_bps));

			pushback_target_rate_bps =
				std::max<int64_t>(pushed_back, this->bandwidth_estimation_->GetMinBitrate());
		}

		// Returns without touching the update unless the estimate, loss, RTT or pushback rate
		// changed.
		if (
			estimated_bitrate_bps == this->last_estimated_bitrate_bps_ &&
			fraction_loss == this->last_estimated_fraction_loss_ &&
			rtt_ms == this->last_estimated_rtt_ms_ &&
			pushback_target_rate_bps == this->last_pushback_target_rate_.bps())
		{
			return;
		}

		this->last_estimated_bitrate_bps_ = estimated_bitrate_bps;
		this->last_estimated_fraction_loss_ = fraction_loss;
		this->last_estimated_rtt_ms_ = rtt_ms;
		this->last_pushback_target_rate_ = DataRate::BitsPerSec(pushback_target_rate_bps);

		this->alr_detector_->SetEstimatedBitrate(estimated_bitrate_bps);

		// last_loss_based_target_rate_ drives pacing, probing and the congestion window, while the
		// target_rate in the update carries last_pushback_target_rate_.
		this->last_loss_based_target_rate_ = DataRate::BitsPerSec(estimated_bitrate_bps);

		const DataRate bandwidth = this->use_stable_bandwidth_estimate_
																 ? this->bandwidth_estimation_->GetEstimatedLinkCapacity()
																 : this->last_loss_based_target_rate_;
		TargetTransferRate target_rate_msg;

		target_rate_msg.at_time = at_time;
		target_rate_msg.network_estimate.at_time = at_time;
		target_rate_msg.network_estimate.bandwidth = bandwidth;
		target_rate_msg.network_estimate.round_trip_time = TimeDelta::Millis(rtt_ms);
		target_rate_msg.network_estimate.bwe_period = this->delay_based_bwe_->GetExpectedBwePeriod();
		target_rate_msg.network_estimate.loss_rate_ratio = static_cast<float>(fraction_loss) / 255.0f;
		target_rate_msg.target_rate = this->last_pushback_target_rate_;

		update->target_rate = target_rate_msg;

		Append(
			&update->probe_cluster_configs, this->probe_controller_->SetEstimatedBitrate(
																				this->last_loss_based_target_rate_.bps(), at_time.ms()));

		update->pacer_config = GetPacingRates(at_time);
	}

	PacingBudget GoogCcNetworkController::GetPacingRates(Timestamp at_time) const
	{
		// Pacing is the larger of the allocatable minimum and the target, times the pacing factor;
		// padding is capped at max_padding_rate_. Example: a 1 Mbps target, a 300 kbps minimum and
		// a factor of 2.5 give 2.5 Mbps, which is 312500 bytes per one-second window.
		const DataRate pacing_rate =
			std::max(this->min_total_allocated_bitrate_, this->last_loss_based_target_rate_) *
			this->pacing_factor_;
		const DataRate padding_rate =
			std::min(this->last_pushback_target_rate_, this->max_padding_rate_);
		PacingBudget msg;

		msg.at_time = at_time;
		msg.time_window = TimeDelta::Seconds(1);
		msg.data_window = BytesPerSecond(pacing_rate);
		msg.pad_window = BytesPerSecond(padding_rate);

		return msg;
	}

	void GoogCcNetworkController::ApplyDataWindow(NetworkControlUpdate* update)
	{
		// With pushback on and a window present, the window goes to the pushback controller, whose
		// result later shapes the pushback target, and the update carries no window. Otherwise the
		// update carries current_data_window_, which may be empty.
		if (this->congestion_window_pushback_controller_ && this->current_data_window_)
		{
			this->congestion_window_pushback_controller_->SetDataWindow(*this->current_data_window_);

			return;
		}

		update->congestion_window = this->current_data_window_;
	}
} // namespace webrtc
