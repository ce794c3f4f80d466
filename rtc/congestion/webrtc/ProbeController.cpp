// A state machine (kInit, kWaitingForProbingResult, kProbingComplete) decides when to probe and at
// which rates. Each entry point returns the cluster configs to create now, which may be none.
// Probing starts exponentially once the network is available and a start bitrate is known. It
// continues higher while estimates pass the threshold the last probe set, and it also probes after
// a raised maximum, after a changed allocation, periodically in ALR and after a large drop.
// InitiateProbing is the one place that builds configs: it caps their rates, stamps time and ids,
// and sets the state. Process has to be called repeatedly to end a timed-out wait and to schedule
// ALR probes.
#define QV_CLASS "webrtc::ProbeController"

#include "rtc/congestion/webrtc/ProbeController.hpp"

#include <algorithm>
#include <utility>

#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		constexpr const char* kBweRapidRecoveryExperiment { "WebRTC-BweRapidRecoveryExperiment" };
		constexpr const char* kCappedProbingFieldTrialName { "WebRTC-BweCappedProbing" };
		constexpr const char* kAllocProbingOnlyInAlrFieldTrialName {
			"WebRTC-BweAllocProbingOnlyInAlr"
		};

		// The cast truncates toward zero, so fractional bits per second are dropped.
		int64_t Scaled(int64_t bitrate_bps, double factor)
		{
			return static_cast<int64_t>(static_cast<double>(bitrate_bps) * factor);
		}
	} // namespace

	// Trial flags are read once: capped probing is on unless its value starts with "Disabled",
	// while the other two need "Enabled".
	ProbeController::ProbeController(const WebRtcKeyValueConfig* key_value_config)
			: in_rapid_recovery_experiment_(
					key_value_config->Lookup(kBweRapidRecoveryExperiment).starts_with("Enabled")),
				limit_probes_with_allocateable_rate_(
					!key_value_config->Lookup(kCappedProbingFieldTrialName).starts_with("Disabled")),
				allocation_probing_only_in_alr_(
					key_value_config->Lookup(kAllocProbingOnlyInAlrFieldTrialName).starts_with("Enabled")),
				config_(key_value_config)
	{
	}

	std::vector<ProbeClusterConfig> ProbeController::SetBitrates(
		int64_t min_bitrate_bps, int64_t start_bitrate_bps, int64_t max_bitrate_bps, int64_t at_time_ms)
	{
		// A positive start bitrate also resets the estimate. Otherwise an earlier start is kept,
		// and only when none was set does the minimum become the start.
		if (start_bitrate_bps > 0)
		{
			this->start_bitrate_bps_ = start_bitrate_bps;
			this->estimated_bitrate_bps_ = start_bitrate_bps;
		}
		else if (this->start_bitrate_bps_ == 0)
		{
			this->start_bitrate_bps_ = min_bitrate_bps;
		}

		const int64_t old_max_bitrate_bps = this->max_bitrate_bps_;

		this->max_bitrate_bps_ = max_bitrate_bps;

		// In kWaitingForProbingResult the new maximum is only stored; it takes effect as the cap
		// of later probes.
		switch (this->state_)
		{
			case State::kInit:
			{
				if (this->network_available_)
				{
					return InitiateExponentialProbing(at_time_ms);
				}

				break;
			}

			case State::kWaitingForProbingResult:
			{
				break;
			}

			case State::kProbingComplete:
			{
				// A raised maximum mid-call: probe up to it at once rather than wait
				// for the slow increase.
				if (
					this->estimated_bitrate_bps_ != 0 && this->estimated_bitrate_bps_ < max_bitrate_bps &&
					old_max_bitrate_bps < max_bitrate_bps)
				{
					// The success threshold is the smaller of the scaled new maximum and the
					// scaled estimate. SetEstimatedBitrate clears the waiting flag once an
					// estimate reaches it. The probe itself targets the new maximum and does not
					// continue further.
					this->mid_call_probing_succcess_threshold_ = std::min(
						Scaled(max_bitrate_bps, kMidCallMaxProbeSuccessFactor),
						Scaled(this->estimated_bitrate_bps_, kMidCallEstimateSuccessFactor));
					this->mid_call_probing_waiting_for_result_ = true;
					this->mid_call_probing_bitrate_bps_ = max_bitrate_bps;

					return InitiateProbing(at_time_ms, { max_bitrate_bps }, false);
				}

				break;
			}
		}

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::OnMaxTotalAllocatedBitrate(
		int64_t max_total_allocated_bitrate, int64_t at_time_ms)
	{
		// ALR counts as active while its start time is set.
		const bool in_alr = this->alr_start_time_ms_.has_value();
		const bool allow_allocation_probe = in_alr || !this->allocation_probing_only_in_alr_;

		if (
			this->state_ == State::kProbingComplete &&
			max_total_allocated_bitrate != this->max_total_allocated_bitrate_ &&
			this->estimated_bitrate_bps_ != 0 &&
			this->estimated_bitrate_bps_ < max_total_allocated_bitrate &&
			(this->max_bitrate_bps_ <= 0 || this->estimated_bitrate_bps_ < this->max_bitrate_bps_) &&
			allow_allocation_probe)
		{
			this->max_total_allocated_bitrate_ = max_total_allocated_bitrate;

			// The new allocation is recorded before this return, so the same value repeated later
			// cannot trigger a probe.
			if (!this->config_.first_allocation_probe_scale)
			{
				return {};
			}

			std::vector<int64_t> probes = { Scaled(
				max_total_allocated_bitrate, this->config_.first_allocation_probe_scale.Value()) };

			if (this->config_.second_allocation_probe_scale)
			{
				probes.push_back(
					Scaled(max_total_allocated_bitrate, this->config_.second_allocation_probe_scale.Value()));
			}

			return InitiateProbing(
				at_time_ms, std::move(probes), this->config_.allocation_allow_further_probing.Get());
		}

		// The value is recorded even without a probe, so only a change from the stored allocation
		// can trigger one later.
		this->max_total_allocated_bitrate_ = max_total_allocated_bitrate;

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::OnNetworkAvailability(NetworkAvailability msg)
	{
		this->network_available_ = msg.network_available;

		// Losing the network during a wait ends it, so no further probe follows the old result.
		if (!this->network_available_ && this->state_ == State::kWaitingForProbingResult)
		{
			this->state_ = State::kProbingComplete;
			this->min_bitrate_to_probe_further_bps_ = 0;
		}

		// If the start bitrate is still unknown, exponential probing waits for SetBitrates
		// instead.
		if (this->network_available_ && this->state_ == State::kInit && this->start_bitrate_bps_ > 0)
		{
			return InitiateExponentialProbing(msg.at_time.ms());
		}

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::InitiateExponentialProbing(int64_t at_time_ms)
	{
		// These checks only log; the probes are built regardless.
		if (!this->network_available_)
		{
			LogError("network not available");
		}
		if (this->state_ != State::kInit)
		{
			LogError("state_ must be State::kInit");
		}
		if (this->start_bitrate_bps_ <= 0)
		{
			LogError("start_bitrate_bps_ must be > 0");
		}

		std::vector<int64_t> probes = { Scaled(
			this->start_bitrate_bps_, this->config_.first_exponential_probe_scale.Get()) };

		if (this->config_.second_exponential_probe_scale)
		{
			probes.push_back(
				Scaled(this->start_bitrate_bps_, this->config_.second_exponential_probe_scale.Value()));
		}

		// Probing further puts the controller into kWaitingForProbingResult, with a threshold
		// derived from the last of these rates.
		return InitiateProbing(at_time_ms, std::move(probes), true);
	}

	std::vector<ProbeClusterConfig>
	ProbeController::SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms)
	{
		if (
			this->mid_call_probing_waiting_for_result_ &&
			bitrate_bps >= this->mid_call_probing_succcess_threshold_)
		{
			this->mid_call_probing_waiting_for_result_ = false;
		}

		std::vector<ProbeClusterConfig> pending_probes;

		// The last probe was nearly reached: probe higher.
		if (
			this->state_ == State::kWaitingForProbingResult &&
			this->min_bitrate_to_probe_further_bps_ != 0 &&
			bitrate_bps > this->min_bitrate_to_probe_further_bps_)
		{
			// An estimate above the threshold means the last probe nearly succeeded, so a higher
			// probe follows. It probes further again, repeating until a probe is capped or an
			// estimate falls short before the wait times out.
			pending_probes = InitiateProbing(
				at_time_ms, { Scaled(bitrate_bps, this->config_.further_exponential_probe_scale.Get()) },
				true);
		}

		// Compared with the previous estimate before it is overwritten, so the stored pre-drop
		// rate is the one RequestProbe later tries to regain.
		if (
			static_cast<double>(bitrate_bps) <
			kBitrateDropThreshold * static_cast<double>(this->estimated_bitrate_bps_))
		{
			this->time_of_last_large_drop_ms_ = at_time_ms;
			this->bitrate_before_last_large_drop_bps_ = this->estimated_bitrate_bps_;
		}

		this->estimated_bitrate_bps_ = bitrate_bps;

		return pending_probes;
	}

	std::vector<ProbeClusterConfig> ProbeController::RequestProbe(int64_t at_time_ms)
	{
		// Probe back up only when the drop may have come from the application
		// (in or just after ALR), or always in the rapid-recovery experiment.
		const bool alr_ended_recently =
			this->alr_end_time_ms_ && at_time_ms - *this->alr_end_time_ms_ < kAlrEndedTimeoutMs;

		if (
			(!this->alr_start_time_ms_ && !alr_ended_recently && !this->in_rapid_recovery_experiment_) ||
			this->state_ != State::kProbingComplete)
		{
			return {};
		}

		// The probe aims at a fraction of the pre-drop rate. It is sent only if the current
		// estimate is below the expected result, the drop is recent, and the last drop probe is
		// old enough.
		const auto suggested_probe_bps = static_cast<uint32_t>(
			kProbeFractionAfterDrop * static_cast<double>(this->bitrate_before_last_large_drop_bps_));
		const auto min_expected_probe_result_bps =
			static_cast<uint32_t>(kProbeUncertainty * static_cast<double>(suggested_probe_bps));
		const int64_t time_since_drop_ms = at_time_ms - this->time_of_last_large_drop_ms_;
		const int64_t time_since_probe_ms = at_time_ms - this->last_bwe_drop_probing_time_ms_;

		if (
			this->estimated_bitrate_bps_ < min_expected_probe_result_bps &&
			time_since_drop_ms < kBitrateDropTimeoutMs &&
			time_since_probe_ms > kMinTimeBetweenAlrProbesMs)
		{
			LogWarnTag(bwe, "detected big bandwidth drop, start probing");

			// Recorded so the next request has to wait at least kMinTimeBetweenAlrProbesMs.
			this->last_bwe_drop_probing_time_ms_ = at_time_ms;

			return InitiateProbing(at_time_ms, { suggested_probe_bps }, false);
		}

		return {};
	}

	// Timestamps restart at at_time_ms, so drop recovery and drop-probe spacing count from the
	// reset. next_probe_cluster_id_ and alr_start_time_ms_ are left as they are, so cluster ids
	// keep increasing.
	void ProbeController::Reset(int64_t at_time_ms)
	{
		this->network_available_ = true;
		this->state_ = State::kInit;
		this->min_bitrate_to_probe_further_bps_ = 0;
		this->time_last_probing_initiated_ms_ = 0;
		this->estimated_bitrate_bps_ = 0;
		this->start_bitrate_bps_ = 0;
		this->max_bitrate_bps_ = 0;
		this->last_bwe_drop_probing_time_ms_ = at_time_ms;
		this->alr_end_time_ms_.reset();
		this->mid_call_probing_waiting_for_result_ = false;
		this->time_of_last_large_drop_ms_ = at_time_ms;
		this->bitrate_before_last_large_drop_bps_ = 0;
		this->max_total_allocated_bitrate_ = 0;
	}

	std::vector<ProbeClusterConfig> ProbeController::Process(int64_t at_time_ms)
	{
		// The timeout counts from the last InitiateProbing call, whatever triggered it.
		if (at_time_ms - this->time_last_probing_initiated_ms_ > kMaxWaitingTimeForProbingResultMs)
		{
			this->mid_call_probing_waiting_for_result_ = false;

			if (this->state_ == State::kWaitingForProbingResult)
			{
				LogWarnTag(bwe, "kWaitingForProbingResult: timeout");

				this->state_ = State::kProbingComplete;
				this->min_bitrate_to_probe_further_bps_ = 0;
			}
		}

		// Periodic probing needs the flag, a finished probing phase, an active ALR period and a
		// positive estimate.
		if (
			!this->enable_periodic_alr_probing_ || this->state_ != State::kProbingComplete ||
			!this->alr_start_time_ms_ || this->estimated_bitrate_bps_ <= 0)
		{
			return {};
		}

		// For example, ALR started at 10000 ms and the last probe was at 12000 ms; with a 5 s
		// interval the next probe is due at 17000 ms.
		const int64_t next_probe_time_ms =
			std::max(*this->alr_start_time_ms_, this->time_last_probing_initiated_ms_) +
			this->config_.alr_probing_interval->ms();

		if (at_time_ms >= next_probe_time_ms)
		{
			return InitiateProbing(
				at_time_ms, { Scaled(this->estimated_bitrate_bps_, this->config_.alr_probe_scale.Get()) },
				true);
		}

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::InitiateProbing(
		int64_t now_ms, std::vector<int64_t> bitrates_to_probe, bool probe_further)
	{
		// Without a configured maximum, the default probing maximum caps every probe.
		int64_t max_probe_bitrate_bps =
			this->max_bitrate_bps_ > 0 ? this->max_bitrate_bps_ : kDefaultMaxProbingBitrateBps;

		if (this->limit_probes_with_allocateable_rate_ && this->max_total_allocated_bitrate_ > 0)
		{
			// A probe far above what the streams can use would only measure a rate
			// nobody sends.
			max_probe_bitrate_bps =
				std::min(max_probe_bitrate_bps, this->max_total_allocated_bitrate_ * 2);
		}

		std::vector<ProbeClusterConfig> pending_probes;

		for (const int64_t bitrate : bitrates_to_probe)
		{
			// Any probe above the cap stops further probing for the whole batch, although that
			// probe is still sent at the cap.
			if (bitrate > max_probe_bitrate_bps)
			{
				probe_further = false;
			}

			ProbeClusterConfig config;

			config.at_time = Timestamp::Millis(now_ms);
			config.target_data_rate =
				DataRate::BitsPerSec(static_cast<int32_t>(std::min(bitrate, max_probe_bitrate_bps)));
			config.target_duration = kProbeClusterDuration;
			config.target_probe_count = kProbeClusterProbes;
			// Ids increase across all calls, so each config has its own cluster id.
			config.id = this->next_probe_cluster_id_++;

			pending_probes.push_back(config);
		}

		this->time_last_probing_initiated_ms_ = now_ms;

		if (probe_further)
		{
			this->state_ = State::kWaitingForProbingResult;
			// The threshold is based on the last requested rate before capping.
			this->min_bitrate_to_probe_further_bps_ =
				Scaled(bitrates_to_probe.back(), this->config_.further_probe_threshold.Get());
		}
		else
		{
			this->state_ = State::kProbingComplete;
			this->min_bitrate_to_probe_further_bps_ = 0;
		}

		return pending_probes;
	}
} // namespace webrtc
