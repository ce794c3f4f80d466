// Implements the loss-based send-side estimate. current_target_ is moved by REMB limits,
// delay-based limits, receiver-report loss, an RTT backoff and an optional loss-based estimator.
// Apart from the reset in OnRouteChange, every change ends in CapBitrateToThresholds, which
// applies the limits and the configured range. Loss arrives through UpdateReceiverBlock, which
// turns a fraction into counts and accumulates them until kLimitNumPackets are expected; only then
// does UpdateEstimate run. min_bitrate_history_ keeps a window of recent targets, so increases
// build on the smallest of them.
#define QV_CLASS "webrtc::SendSideBandwidthEstimation"

#include "rtc/congestion/webrtc/SendSideBandwidthEstimation.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/congestion/webrtc/AimdRateControl.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		constexpr const char* kBweLossExperiment { "WebRTC-BweLossExperiment" };
	} // namespace

	SendSideBandwidthEstimation::SendSideBandwidthEstimation()
			: min_bitrate_configured_(congestion_controller::GetMinBitrate()),
				in_timeout_experiment_(field_trial::IsEnabled("WebRTC-FeedbackTimeout"))
	{
		// Without the trial, the loss thresholds and the bitrate threshold keep their initial
		// values.
		if (!field_trial::IsEnabled(kBweLossExperiment))
		{
			return;
		}

		uint32_t bitrate_threshold_kbps { 0u };

		if (ReadBweLossExperimentParameters(
					&this->low_loss_threshold_, &this->high_loss_threshold_, &bitrate_threshold_kbps))
		{
			LogDebugTag(
				bwe, "Enabled BweLossExperiment with parameters %f, %f, %d",
				static_cast<double>(this->low_loss_threshold_),
				static_cast<double>(this->high_loss_threshold_), static_cast<int>(bitrate_threshold_kbps));

			// Set only on a full parse. On failure the bitrate threshold keeps its initial value,
			// while the reader resets the loss thresholds to their defaults.
			this->bitrate_threshold_ = DataRate::KilobitsPerSec(bitrate_threshold_kbps);
		}
	}

	bool SendSideBandwidthEstimation::ReadBweLossExperimentParameters(
		float* low_loss_threshold, float* high_loss_threshold, uint32_t* bitrate_threshold_kbps)
	{
		const std::string experiment_string = field_trial::FindFullName(kBweLossExperiment);
		// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
		const int parsed_values = std::sscanf(
			experiment_string.c_str(), "Enabled-%f,%f,%u", low_loss_threshold, high_loss_threshold,
			bitrate_threshold_kbps);

		// All three fields must parse. sscanf may already have written some outputs before
		// failing, and the defaults below overwrite them.
		if (parsed_values == 3)
		{
			return true;
		}

		LogWarnTag(
			bwe, "Failed to parse parameters for BweLossExperiment experiment from field trial string. "
					 "Using default");

		*low_loss_threshold = kDefaultLowLossThreshold;
		*high_loss_threshold = kDefaultHighLossThreshold;
		*bitrate_threshold_kbps = 0u;

		return false;
	}

	void SendSideBandwidthEstimation::OnRouteChange()
	{
		this->lost_packets_since_last_loss_update_ = 0;
		this->expected_packets_since_last_loss_update_ = 0;
		// A route change resets the counters, the target and the limits to zero or their defaults,
		// as if no feedback had been seen.
		this->current_target_ = DataRate::Zero();
		this->min_bitrate_configured_ = congestion_controller::GetMinBitrate();
		this->max_bitrate_configured_ = kDefaultMaxBitrate;
		this->last_low_bitrate_log_ = Timestamp::MinusInfinity();
		this->has_decreased_since_last_fraction_loss_ = false;
		this->last_loss_feedback_ = Timestamp::MinusInfinity();
		this->last_loss_packet_report_ = Timestamp::MinusInfinity();
		this->last_timeout_ = Timestamp::MinusInfinity();
		this->last_fraction_loss_ = 0u;
		this->last_round_trip_time_ = TimeDelta::Zero();
		this->receiver_limit_ = DataRate::Zero();
		this->delay_based_limit_ = DataRate::Zero();
		this->time_last_decrease_ = Timestamp::MinusInfinity();
		this->first_report_time_ = Timestamp::MinusInfinity();

		this->rtt_backoff_.OnRouteChange();
	}

	void SendSideBandwidthEstimation::SetBitrates(
		std::optional<DataRate> send_bitrate, DataRate min_bitrate, DataRate max_bitrate,
		Timestamp at_time)
	{
		SetMinMaxBitrate(min_bitrate, max_bitrate);

		if (send_bitrate)
		{
			// Link capacity learns the starting rate before the target is applied.
			this->link_capacity_.OnStartingRate(*send_bitrate);
			SetSendBitrate(*send_bitrate, at_time);
		}
	}

	void SendSideBandwidthEstimation::SetSendBitrate(DataRate bitrate, Timestamp at_time)
	{
		// A new send bitrate (start or probe result) overrides the delay-based
		// limit until the next delay-based update.
		this->delay_based_limit_ = DataRate::Zero();

		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.MaybeReset(bitrate);
		}

		// The rate is capped by the receiver limit, the loss-based estimate and the configured
		// range. The delay-based limit was zeroed just above, so it cannot cap this rate.
		CapBitrateToThresholds(at_time, bitrate);

		// The history's minimum would otherwise keep the increase at the old rate.
		this->min_bitrate_history_.clear();
	}

	void SendSideBandwidthEstimation::SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate)
	{
		// The minimum never drops below the global floor. A max that is zero, negative or infinite
		// falls back to kDefaultMaxBitrate, and a max below the min is raised to the min.
		this->min_bitrate_configured_ = std::max(min_bitrate, congestion_controller::GetMinBitrate());

		if (max_bitrate > DataRate::Zero() && max_bitrate.IsFinite())
		{
			this->max_bitrate_configured_ = std::max(this->min_bitrate_configured_, max_bitrate);
		}
		else
		{
			this->max_bitrate_configured_ = kDefaultMaxBitrate;
		}
	}

	// Reports at least the configured minimum, even when current_target_ is zero, for example
	// after OnRouteChange.
	void SendSideBandwidthEstimation::CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const
	{
		*bitrate =
			static_cast<int>(std::max(this->current_target_, this->min_bitrate_configured_).bps());
		*loss = this->last_fraction_loss_;
		*rtt = this->last_round_trip_time_.ms();
	}

	void SendSideBandwidthEstimation::UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth)
	{
		this->receiver_limit_ = bandwidth;

		// Re-caps the current target, so a lower REMB lowers the target at once; a higher one does
		// not raise it here.
		CapBitrateToThresholds(at_time, this->current_target_);
	}

	void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate)
	{
		// A drop in the delay-based limit, while an acknowledged rate is known, counts as overuse.
		// The first limit never does, because the old limit is 0.
		if (this->acknowledged_rate_ && bitrate < this->delay_based_limit_)
		{
			this->link_capacity_.OnOveruse(*this->acknowledged_rate_, at_time);
		}

		this->delay_based_limit_ = bitrate;

		CapBitrateToThresholds(at_time, this->current_target_);
	}

	void SendSideBandwidthEstimation::SetAcknowledgedRate(
		std::optional<DataRate> acknowledged_rate, Timestamp at_time)
	{
		this->acknowledged_rate_ = acknowledged_rate;

		if (acknowledged_rate && this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.UpdateAcknowledgedBitrate(*acknowledged_rate, at_time);
		}
	}

	void
	SendSideBandwidthEstimation::IncomingPacketFeedbackVector(const TransportPacketsFeedback& report)
	{
		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.UpdateLossStatistics(
				report.packet_feedbacks, report.feedback_time);
		}
	}

	void SendSideBandwidthEstimation::UpdateReceiverBlock(
		uint8_t fraction_loss, TimeDelta rtt, int number_of_packets, Timestamp at_time)
	{
		// fraction_loss is Q8 (x/256), rounded to nearest. For example, 64 over 50 packets gives
		// (3200 + 128) >> 8 = 13 lost.
		const int packets_lost = (static_cast<int>(fraction_loss) * number_of_packets + 128) >> 8;

		UpdatePacketsLost(packets_lost, number_of_packets, at_time);
		UpdateRtt(rtt, at_time);
	}

	void SendSideBandwidthEstimation::UpdatePacketsLost(
		int packets_lost, int number_of_packets, Timestamp at_time)
	{
		this->last_loss_feedback_ = at_time;

		// The first report's time starts the start-phase clock, even when that report has no
		// packets.
		if (this->first_report_time_.IsInfinite())
		{
			this->first_report_time_ = at_time;
		}

		// Reports with no packets only refresh last_loss_feedback_, which holds off the feedback
		// timeout.
		if (number_of_packets <= 0)
		{
			return;
		}

		const int64_t expected =
			int64_t { this->expected_packets_since_last_loss_update_ } + number_of_packets;

		// Too few packets for a meaningful fraction: accumulate.
		if (expected < kLimitNumPackets)
		{
			this->expected_packets_since_last_loss_update_ = static_cast<int32_t>(expected);
			this->lost_packets_since_last_loss_update_ += packets_lost;

			return;
		}

		// A fresh fraction allows one new decrease.
		this->has_decreased_since_last_fraction_loss_ = false;

		// Loss is taken over the whole accumulated span. For example, 3 earlier lost plus 2 now
		// over 100 expected gives 5 * 256 / 100 = 12. Negative totals count as 0, and the result
		// caps at 255.
		const int64_t lost_q8 =
			std::max<int64_t>(int64_t { this->lost_packets_since_last_loss_update_ } + packets_lost, 0) *
			256;

		this->last_fraction_loss_ = static_cast<uint8_t>(std::min<int64_t>(lost_q8 / expected, 255));
		this->lost_packets_since_last_loss_update_ = 0;
		this->expected_packets_since_last_loss_update_ = 0;
		this->last_loss_packet_report_ = at_time;

		UpdateEstimate(at_time);
	}

	void SendSideBandwidthEstimation::UpdateRtt(TimeDelta rtt, Timestamp /*at_time*/)
	{
		// An RTT of zero or below is ignored and the previous value is kept.
		if (rtt > TimeDelta::Zero())
		{
			this->last_round_trip_time_ = rtt;
		}
	}

	void
	SendSideBandwidthEstimation::UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt)
	{
		this->rtt_backoff_.UpdatePropagationRtt(at_time, propagation_rtt);
	}

	void SendSideBandwidthEstimation::OnSentPacket(const SentPacket& sent_packet)
	{
		// This time feeds RttBasedBackoff's safe_timeout correction.
		this->rtt_backoff_.last_packet_sent_ = sent_packet.send_time;
	}

	bool SendSideBandwidthEstimation::IsInStartPhase(Timestamp at_time) const
	{
		// Having no report yet also counts as the start phase.
		return this->first_report_time_.IsInfinite() ||
					 at_time - this->first_report_time_ < kStartPhase;
	}

	void SendSideBandwidthEstimation::UpdateEstimate(Timestamp at_time)
	{
		// The RTT backoff goes first and skips all loss logic while the corrected RTT is above the
		// limit. With the default infinite limit this never happens.
		if (this->rtt_backoff_.CorrectedRtt(at_time) > this->rtt_backoff_.rtt_limit_.Get())
		{
			if (
				at_time - this->time_last_decrease_ >= this->rtt_backoff_.drop_interval_.Get() &&
				this->current_target_ > this->rtt_backoff_.bandwidth_floor_.Get())
			{
				this->time_last_decrease_ = at_time;

				// For example, 1000 kbps with fraction 0.5 and a 5 kbps floor gives 500 kbps. This
				// happens at most once per drop_interval.
				const DataRate new_bitrate = std::max(
					this->current_target_ * this->rtt_backoff_.drop_fraction_.Get(),
					this->rtt_backoff_.bandwidth_floor_.Get());

				this->link_capacity_.OnRttBackoff(new_bitrate, at_time);
				CapBitrateToThresholds(at_time, new_bitrate);

				return;
			}

			// If it is too soon, or the target is already at the floor, the unchanged target is
			// only re-capped.
			CapBitrateToThresholds(at_time, this->current_target_);

			return;
		}

		// Before any loss is seen, follow the receiver and delay-based limits up
		// at once rather than ramping slowly.
		if (this->last_fraction_loss_ == 0 && IsInStartPhase(at_time))
		{
			DataRate new_bitrate = this->current_target_;

			// For example, a 300 kbps target, 1000 kbps REMB and an 800 kbps delay limit give 1000
			// kbps here, which capping then lowers to 800 kbps.
			new_bitrate = std::max(this->receiver_limit_, new_bitrate);
			new_bitrate = std::max(this->delay_based_limit_, new_bitrate);

			if (this->loss_based_bandwidth_estimation_.Enabled())
			{
				this->loss_based_bandwidth_estimation_.SetInitialBitrate(new_bitrate);
			}

			// If neither limit is above the target, control falls through to the regular path
			// below.
			if (new_bitrate != this->current_target_)
			{
				// The history restarts with one entry: the new rate when the loss-based estimator
				// is on, otherwise the old target, which later increases build on.
				this->min_bitrate_history_.clear();

				if (this->loss_based_bandwidth_estimation_.Enabled())
				{
					this->min_bitrate_history_.emplace_back(at_time, new_bitrate);
				}
				else
				{
					this->min_bitrate_history_.emplace_back(at_time, this->current_target_);
				}

				CapBitrateToThresholds(at_time, new_bitrate);

				return;
			}
		}

		// From here the history holds at least the current target, so front() below is valid.
		UpdateMinHistory(at_time);

		// Until a loss report has arrived, the target is only re-capped.
		if (this->last_loss_packet_report_.IsInfinite())
		{
			// No loss report yet.
			CapBitrateToThresholds(at_time, this->current_target_);

			return;
		}

		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			// The estimator gets the smallest recent target and the RTT, and the ramp or backoff
			// result is then capped.
			this->loss_based_bandwidth_estimation_.Update(
				at_time, this->min_bitrate_history_.front().second, this->last_round_trip_time_);

			const DataRate new_bitrate = MaybeRampupOrBackoff(this->current_target_, at_time);

			CapBitrateToThresholds(at_time, new_bitrate);

			return;
		}

		const TimeDelta time_since_loss_packet_report = at_time - this->last_loss_packet_report_;

		// A loss fraction is acted on only while it is recent. After that, only the
		// feedback-timeout branch can change the target.
		if (time_since_loss_packet_report < kLossReportValidity)
		{
			// Converts Q8 to 0..1: for example, 26/256 is about 0.10.
			const float loss = static_cast<float>(this->last_fraction_loss_) / 256.0f;

			if (this->current_target_ < this->bitrate_threshold_ || loss <= this->low_loss_threshold_)
			{
				// Low loss: grow 8 % over the smallest target of the last second, so
				// several updates within a second do not compound, plus 1 kbps so
				// that very low rates still move.
				DataRate new_bitrate = DataRate::BitsPerSec(
					static_cast<double>(this->min_bitrate_history_.front().second.bps()) * 1.08 + 0.5);

				// For example, a smallest recent target of 500 kbps gives 540 kbps plus 1 kbps, so
				// 541 kbps.
				new_bitrate += DataRate::BitsPerSec(1000);

				CapBitrateToThresholds(at_time, new_bitrate);

				return;
			}

			// High loss: cut by half the loss fraction, once per report and at most
			// once per (300 ms + RTT). Between the two thresholds the target holds.
			if (
				this->current_target_ > this->bitrate_threshold_ && loss > this->high_loss_threshold_ &&
				!this->has_decreased_since_last_fraction_loss_ &&
				(this->time_last_decrease_.IsMinusInfinity() ||
				 at_time - this->time_last_decrease_ >= kBweDecreaseInterval + this->last_round_trip_time_))
			{
				this->time_last_decrease_ = at_time;

				// For example, 1000 kbps with fraction 51/256 (about 20 %) gives 1000 * (512 - 51)
				// / 512, about 900 kbps.
				const DataRate new_bitrate = DataRate::BitsPerSec(
					this->current_target_.bps() * (512 - int64_t { this->last_fraction_loss_ }) / 512);

				this->has_decreased_since_last_fraction_loss_ = true;

				CapBitrateToThresholds(at_time, new_bitrate);

				return;
			}
		}
		else if (
			at_time - this->last_loss_feedback_ > kFeedbackTimeout &&
			(this->last_timeout_.IsInfinite() || at_time - this->last_timeout_ > kFeedbackTimeoutRetry) &&
			this->in_timeout_experiment_)
		{
			LogWarnTag(
				bwe, "Feedback timed out (%s), reducint bitrate",
				ToString(at_time - this->last_loss_feedback_).c_str());

			// On feedback timeout, with the WebRTC-FeedbackTimeout trial on, the target drops 20
			// %, the loss counters reset, and the next cut waits at least kFeedbackTimeoutRetry.
			const DataRate new_bitrate = this->current_target_ * 0.8;

			this->lost_packets_since_last_loss_update_ = 0;
			this->expected_packets_since_last_loss_update_ = 0;
			this->last_timeout_ = at_time;

			CapBitrateToThresholds(at_time, new_bitrate);

			return;
		}

		// With loss between the thresholds, or a decrease not yet allowed, the target is kept and
		// only re-capped.
		CapBitrateToThresholds(at_time, this->current_target_);
	}

	void SendSideBandwidthEstimation::UpdateMinHistory(Timestamp at_time)
	{
		// Entries of a second ago or older go; the +1 ms keeps the increase
		// exactly once per second.
		while (!this->min_bitrate_history_.empty() &&
					 at_time - this->min_bitrate_history_.front().first + TimeDelta::Millis(1) >
						 kBweIncreaseInterval)
		{
			this->min_bitrate_history_.pop_front();
		}

		// Entries not smaller than the current target can never be the minimum.
		while (!this->min_bitrate_history_.empty() &&
					 this->current_target_ <= this->min_bitrate_history_.back().second)
		{
			// For example, a history of [300, 500] kbps with a 400 kbps target pops 500 and then
			// appends 400. Values stay strictly increasing from front to back, so front() is the
			// minimum.
			this->min_bitrate_history_.pop_back();
		}

		this->min_bitrate_history_.emplace_back(at_time, this->current_target_);
	}

	DataRate
	SendSideBandwidthEstimation::MaybeRampupOrBackoff(DataRate new_bitrate, Timestamp at_time)
	{
		const TimeDelta time_since_loss_packet_report = at_time - this->last_loss_packet_report_;

		if (time_since_loss_packet_report < kLossReportValidity)
		{
			// With a fresh loss report this always ramps from the smallest recent target; the
			// passed rate matters only on the paths below.
			return this->min_bitrate_history_.front().second * 1.08 + DataRate::BitsPerSec(1000);
		}

		if (
			at_time - this->last_loss_feedback_ > kFeedbackTimeout &&
			(this->last_timeout_.IsInfinite() || at_time - this->last_timeout_ > kFeedbackTimeoutRetry) &&
			this->in_timeout_experiment_)
		{
			LogWarnTag(
				bwe, "Feedback timed out (%s), reducint bitrate",
				ToString(at_time - this->last_loss_feedback_).c_str());

			this->lost_packets_since_last_loss_update_ = 0;
			this->expected_packets_since_last_loss_update_ = 0;
			this->last_timeout_ = at_time;

			// On timeout the result is 20 % below the passed rate: for example, 500 kbps becomes
			// 400 kbps.
			return new_bitrate * 0.8;
		}

		return new_bitrate;
	}

	void SendSideBandwidthEstimation::CapBitrateToThresholds(Timestamp at_time, DataRate bitrate)
	{
		// A zero limit means unset and is skipped. The limits apply in order: receiver,
		// delay-based, loss-based, then the configured max.
		if (this->receiver_limit_ > DataRate::Zero() && bitrate > this->receiver_limit_)
		{
			bitrate = this->receiver_limit_;
		}
		if (this->delay_based_limit_ > DataRate::Zero() && bitrate > this->delay_based_limit_)
		{
			bitrate = this->delay_based_limit_;
		}
		if (
			this->loss_based_bandwidth_estimation_.Enabled() &&
			this->loss_based_bandwidth_estimation_.GetEstimate() > DataRate::Zero())
		{
			bitrate = std::min(bitrate, this->loss_based_bandwidth_estimation_.GetEstimate());
		}

		bitrate = std::min(bitrate, this->max_bitrate_configured_);

		// The configured minimum wins over every limit. For example, a 20 kbps estimate with a 30
		// kbps minimum gives 30 kbps, logged at most once per kLowBitrateLogPeriod.
		if (bitrate < this->min_bitrate_configured_)
		{
			if (
				this->last_low_bitrate_log_.IsInfinite() ||
				at_time - this->last_low_bitrate_log_ > kLowBitrateLogPeriod)
			{
				LogWarnTag(
					bwe, "Estimated available bandwidth %s is below configured min bitrate %s",
					ToString(bitrate).c_str(), ToString(this->min_bitrate_configured_).c_str());

				this->last_low_bitrate_log_ = at_time;
			}

			bitrate = this->min_bitrate_configured_;
		}

		this->current_target_ = bitrate;

		if (this->acknowledged_rate_)
		{
			// Link capacity sees the smaller of the target and the acknowledged rate, and only
			// once an acknowledged rate is known.
			this->link_capacity_.OnRateUpdate(
				std::min(*this->acknowledged_rate_, this->current_target_), at_time);
		}
	}
} // namespace webrtc
