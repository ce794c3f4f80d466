#pragma once

#include <cstdint>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/FieldTrialConstrained.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/Timestamp.hpp"

namespace webrtc
{
	// Throughput from byte sums over fixed windows of receive time, smoothed
	// by a scalar Bayesian filter whose sample uncertainty grows with the
	// distance between sample and estimate, so that outliers move it little.
	class BitrateEstimator
	{
	public:
		static constexpr const char* kBweThroughputWindowConfig { "WebRTC-BweThroughputWindowConfig" };

	public:
		explicit BitrateEstimator(const WebRtcKeyValueConfig* key_value_config);
		virtual ~BitrateEstimator() = default;

	public:
		virtual void Update(Timestamp at_time, DataSize amount, bool in_alr);
		virtual std::optional<DataRate> bitrate() const;
		// The rate of the window being filled, before it yields a sample.
		std::optional<DataRate> PeekRate() const;
		// The next samples may differ a lot: trust them more.
		virtual void ExpectFastRateChange();

	private:
		// A sample (kbps) when this packet completed a window, else a negative value.
		float UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms);

	private:
		int32_t sum_ { 0 };
		FieldTrialConstrained<int> initial_window_ms_ { "initial_window_ms", 500, 150, 1000 };
		FieldTrialConstrained<int> noninitial_window_ms_ { "window_ms", 150, 150, 1000 };
		FieldTrialParameter<double> uncertainty_scale_ { "scale", 10.0 };
		FieldTrialParameter<double> uncertainty_scale_in_alr_ { "scale_alr", 10.0 };
		FieldTrialParameter<DataRate> uncertainty_symmetry_cap_ { "symmetry_cap", DataRate::Zero() };
		FieldTrialParameter<DataRate> estimate_floor_ { "floor", DataRate::Zero() };
		int64_t current_window_ms_ { 0 };
		int64_t prev_time_ms_ { -1 };
		float bitrate_estimate_kbps_ { -1.0f };
		float bitrate_estimate_var_ { 50.0f };
	};
} // namespace webrtc
