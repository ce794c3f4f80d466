#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"
#include "rtc/congestion/webrtc/ProbeControllerConfig.hpp"

namespace webrtc
{
	// Decides when and at which rates to probe the path: exponentially at
	// start, when the maximum or the allocated bitrate rises, periodically
	// while application-limited, and after a large drop of the estimate. Times
	// in ms, rates in bps.
	class ProbeController
	{
	public:
		enum class State : int32_t
		{
			// Nothing probed yet.
			kInit = 0,
			// Probes sent and a further step possible.
			kWaitingForProbingResult = 1,
			kProbingComplete = 2
		};

	public:
		static constexpr int64_t kDefaultMaxProbingBitrateBps { 5000000 };
		static constexpr TimeDelta kProbeClusterDuration { TimeDelta::Millis(15) };
		static constexpr int32_t kProbeClusterProbes { 5 };
		// A raised maximum counts as reached at this share of it, or this
		// multiple of the estimate, whichever is lower.
		static constexpr double kMidCallMaxProbeSuccessFactor { 0.9 };
		static constexpr double kMidCallEstimateSuccessFactor { 1.2 };
		// An estimate below this share of the previous one is a large drop.
		static constexpr double kBitrateDropThreshold { 0.66 };
		// After a drop, probe at this share of the rate before it, and expect
		// the estimate to have come back to this share of the probe.
		static constexpr double kProbeFractionAfterDrop { 0.85 };
		static constexpr double kProbeUncertainty { 0.95 };
		static constexpr int64_t kAlrEndedTimeoutMs { 3000 };
		static constexpr int64_t kBitrateDropTimeoutMs { 5000 };
		static constexpr int64_t kMinTimeBetweenAlrProbesMs { 5000 };
		static constexpr int64_t kMaxWaitingTimeForProbingResultMs { 1000 };

	public:
		explicit ProbeController(const WebRtcKeyValueConfig* key_value_config);

	public:
		std::vector<ProbeClusterConfig> SetBitrates(
			int64_t min_bitrate_bps, int64_t start_bitrate_bps, int64_t max_bitrate_bps,
			int64_t at_time_ms);
		// The allocated total rose: probe towards it (with its trials).
		std::vector<ProbeClusterConfig>
		OnMaxTotalAllocatedBitrate(int64_t max_total_allocated_bitrate, int64_t at_time_ms);
		std::vector<ProbeClusterConfig> OnNetworkAvailability(NetworkAvailability msg);
		std::vector<ProbeClusterConfig> SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms);
		void EnablePeriodicAlrProbing(bool enable) { this->enable_periodic_alr_probing_ = enable; }
		void SetAlrStartTimeMs(std::optional<int64_t> alr_start_time)
		{
			this->alr_start_time_ms_ = alr_start_time;
		}
		void SetAlrEndedTimeMs(int64_t alr_end_time) { this->alr_end_time_ms_ = alr_end_time; }
		// Probe back up after a large drop, when recent enough.
		std::vector<ProbeClusterConfig> RequestProbe(int64_t at_time_ms);
		void SetMaxBitrate(int64_t max_bitrate_bps) { this->max_bitrate_bps_ = max_bitrate_bps; }
		void Reset(int64_t at_time_ms);
		std::vector<ProbeClusterConfig> Process(int64_t at_time_ms);
		State GetState() const { return this->state_; }
		int64_t GetMinBitrateToProbeFurther() const { return this->min_bitrate_to_probe_further_bps_; }
		int64_t GetEstimatedBitrate() const { return this->estimated_bitrate_bps_; }

	private:
		std::vector<ProbeClusterConfig> InitiateExponentialProbing(int64_t at_time_ms);
		std::vector<ProbeClusterConfig>
		InitiateProbing(int64_t now_ms, std::vector<int64_t> bitrates_to_probe, bool probe_further);

	private:
		bool network_available_ { true };
		State state_ { State::kInit };
		// 0: no further probe.
		int64_t min_bitrate_to_probe_further_bps_ { 0 };
		int64_t time_last_probing_initiated_ms_ { 0 };
		int64_t estimated_bitrate_bps_ { 0 };
		int64_t start_bitrate_bps_ { 0 };
		int64_t max_bitrate_bps_ { 0 };
		int64_t last_bwe_drop_probing_time_ms_ { 0 };
		std::optional<int64_t> alr_start_time_ms_;
		std::optional<int64_t> alr_end_time_ms_;
		bool enable_periodic_alr_probing_ { false };
		int64_t time_of_last_large_drop_ms_ { 0 };
		int64_t bitrate_before_last_large_drop_bps_ { 0 };
		int64_t max_total_allocated_bitrate_ { 0 };
		const bool in_rapid_recovery_experiment_;
		// Never probe above twice the allocated total.
		const bool limit_probes_with_allocateable_rate_;
		const bool allocation_probing_only_in_alr_;
		bool mid_call_probing_waiting_for_result_ { false };
		int64_t mid_call_probing_bitrate_bps_ { 0 };
		int64_t mid_call_probing_succcess_threshold_ { 0 };
		int32_t next_probe_cluster_id_ { 1 };
		ProbeControllerConfig config_;
	};
} // namespace webrtc
