// Turns the overuse detector's bandwidth states into a bitrate estimate. Update handles start-up:
// the 30 Mbps default becomes valid through SetStartBitrate, SetEstimate, an overuse, or a
// throughput sample more than five seconds after the first one. ChangeBitrate then lets
// ChangeState choose hold, increase or decrease and applies that step. Increases are
// multiplicative until the link capacity has an estimate and additive after that; a decrease
// scales the throughput by beta_ and returns to hold. ClampBitrate caps increases by the
// throughput and floors results at the configured minimum.
#define QV_CLASS "webrtc::AimdRateControl"

#include "rtc/congestion/webrtc/AimdRateControl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		constexpr TimeDelta kDefaultRtt { TimeDelta::Millis(200) };
		constexpr double kDefaultBackoffFactor { 0.85 };
		constexpr const char* kBweBackOffFactorExperiment { "WebRTC-BweBackOffFactor" };
		constexpr DataRate kInitialBitrate { DataRate::BitsPerSec(30000000) };
		// Until an estimate is valid, the first throughput sample this long ago
		// becomes it.
		constexpr TimeDelta kInitializationTime { TimeDelta::Seconds(5) };

		bool IsEnabled(const WebRtcKeyValueConfig& key_value_config, std::string_view key)
		{
			return key_value_config.Lookup(key).starts_with("Enabled");
		}

		// An unset key looks up as empty and so counts as not disabled; only a value beginning
		// with "Disabled" turns the feature off.
		bool IsNotDisabled(const WebRtcKeyValueConfig& key_value_config, std::string_view key)
		{
			return !key_value_config.Lookup(key).starts_with("Disabled");
		}
	} // namespace

	constexpr const char* kAdaptiveThresholdExperiment { "WebRTC-AdaptiveBweThreshold" };

	bool AdaptiveThresholdExperimentIsDisabled(const WebRtcKeyValueConfig& key_value_config)
	{
		return !IsNotDisabled(key_value_config, kAdaptiveThresholdExperiment);
	}

	namespace congestion_controller
	{
		int GetMinBitrateBps()
		{
			return 5000;
		}

		DataRate GetMinBitrate()
		{
			return DataRate::BitsPerSec(GetMinBitrateBps());
		}
	} // namespace congestion_controller

	AimdRateControl::AimdRateControl(const WebRtcKeyValueConfig* key_value_config)
			: AimdRateControl(key_value_config, /*send_side*/ false)
	{
	}

	AimdRateControl::AimdRateControl(const WebRtcKeyValueConfig* key_value_config, bool send_side)
			: min_configured_bitrate_(congestion_controller::GetMinBitrate()),
				current_bitrate_(kInitialBitrate), latest_estimated_throughput_(current_bitrate_),
				beta_(ReadBackoffFactor(*key_value_config)), rtt_(kDefaultRtt), send_side_(send_side),
				in_experiment_(!AdaptiveThresholdExperimentIsDisabled(*key_value_config)),
				no_bitrate_increase_in_alr_(
					IsEnabled(*key_value_config, "WebRTC-DontIncreaseDelayBasedBweInAlr")),
				estimate_bounded_backoff_(
					IsEnabled(*key_value_config, "WebRTC-Bwe-EstimateBoundedBackoff")),
				estimate_bounded_increase_(
					IsEnabled(*key_value_config, "WebRTC-Bwe-EstimateBoundedIncrease"))
	{
		ParseFieldTrial(
			{ &this->initial_backoff_interval_, &this->low_throughput_threshold_ },
			key_value_config->Lookup("WebRTC-BweAimdRateControlConfig"));
		ParseFieldTrial(
			{ &this->capacity_deviation_ratio_threshold_, &this->capacity_limit_deviation_factor_ },
			key_value_config->Lookup("WebRTC-Bwe-AimdRateControl-NetworkState"));

		if (this->initial_backoff_interval_)
		{
			LogDebugTag(
				bwe, "Using aimd rate control with initial back-off interval: %s",
				ToString(*this->initial_backoff_interval_).c_str());
		}

		LogDebugTag(bwe, "Using aimd rate control with back off factor: %f ", this->beta_);
	}

	// Marks the estimate valid at once, so ChangeBitrate acts on the next input instead of waiting
	// for an overuse.
	void AimdRateControl::SetStartBitrate(DataRate start_bitrate)
	{
		this->current_bitrate_ = start_bitrate;
		this->latest_estimated_throughput_ = this->current_bitrate_;
		this->bitrate_is_initialized_ = true;
	}

	void AimdRateControl::SetMinBitrate(DataRate min_bitrate)
	{
		this->min_configured_bitrate_ = min_bitrate;
		this->current_bitrate_ = std::max(min_bitrate, this->current_bitrate_);
	}

	TimeDelta AimdRateControl::GetFeedbackInterval() const
	{
		// Feedback of about 80 bytes at 5 % of the bitrate.
		constexpr int64_t kRtcpSizeBits { 80 * 8 };
		constexpr TimeDelta kMinFeedbackInterval { TimeDelta::Millis(200) };
		constexpr TimeDelta kMaxFeedbackInterval { TimeDelta::Millis(1000) };

		// Example: 300 kbps gives 15,000 bps for feedback, and 640 bits / 15,000 bps ≈ 43 ms is
		// clamped up to 200 ms; 10 kbps gives 500 bps and 1.28 s, clamped down to 1 s.
		const DataRate rtcpBitrate = this->current_bitrate_ * 0.05;

		if (rtcpBitrate.bps() <= 0)
		{
			return kMaxFeedbackInterval;
		}

		const TimeDelta interval = TimeDelta::Micros(kRtcpSizeBits * 1000000 / rtcpBitrate.bps());

		return std::clamp(interval, kMinFeedbackInterval, kMaxFeedbackInterval);
	}

	bool AimdRateControl::TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const
	{
		// Example: an RTT of 50 ms allows another cut after 50 ms, and an RTT of 500 ms allows one
		// after 200 ms.
		const TimeDelta bitrateReductionInterval =
			std::clamp(this->rtt_, TimeDelta::Millis(10), TimeDelta::Millis(200));

		if (at_time - this->time_last_bitrate_change_ >= bitrateReductionInterval)
		{
			return true;
		}

		if (ValidEstimate())
		{
			// Reduce again at once when the throughput fell to half the estimate.
			const DataRate threshold = LatestEstimate() * 0.5;

			return estimated_throughput < threshold;
		}

		return false;
	}

	bool AimdRateControl::InitialTimeToReduceFurther(Timestamp at_time) const
	{
		if (!this->initial_backoff_interval_)
		{
			// One bit per second under half the estimate always passes the half-throughput test,
			// so without a configured interval the result equals ValidEstimate().
			return ValidEstimate() &&
						 TimeToReduceFurther(
							 at_time, LatestEstimate() / int64_t { 2 } - DataRate::BitsPerSec(1));
		}

		// With an interval, a cut is allowed if none has happened yet (time still minus infinity)
		// or the interval has elapsed since the last one.
		return this->time_last_bitrate_decrease_.IsInfinite() ||
					 at_time - this->time_last_bitrate_decrease_ >= *this->initial_backoff_interval_;
	}

	DataRate AimdRateControl::Update(const RateControlInput* input, Timestamp at_time)
	{
		if (!this->bitrate_is_initialized_)
		{
			// The first sample only starts the clock; the value adopted is the sample arriving
			// more than five seconds later, and inputs without a throughput change nothing here.
			if (this->time_first_throughput_estimate_.IsInfinite())
			{
				if (input->estimated_throughput)
				{
					this->time_first_throughput_estimate_ = at_time;
				}
			}
			else if (
				at_time - this->time_first_throughput_estimate_ > kInitializationTime &&
				input->estimated_throughput)
			{
				this->current_bitrate_ = *input->estimated_throughput;
				this->bitrate_is_initialized_ = true;
			}
		}

		this->current_bitrate_ = ChangeBitrate(this->current_bitrate_, *input, at_time);

		return this->current_bitrate_;
	}

	void AimdRateControl::SetEstimate(DataRate bitrate, Timestamp at_time)
	{
		this->bitrate_is_initialized_ = true;

		const DataRate prevBitrate = this->current_bitrate_;

		// Passing the bitrate as its own throughput makes the 1.5x cap unreachable, so only the
		// configured minimum applies.
		this->current_bitrate_ = ClampBitrate(bitrate, bitrate);
		this->time_last_bitrate_change_ = at_time;

		if (this->current_bitrate_ < prevBitrate)
		{
			this->time_last_bitrate_decrease_ = at_time;
		}
	}

	double AimdRateControl::GetNearMaxIncreaseRateBpsPerSecond() const
	{
		constexpr TimeDelta kFrameInterval { TimeDelta::Micros(33333) };
		constexpr double kPacketSizeBytes { 1200.0 };

		// Example at 1 Mbps and 200 ms RTT: a frame is about 4,166 bytes, or ceil(4166 / 1200) = 4
		// packets of about 1,042 bytes, and the response time is 300 ms, which gives about 27,800
		// bps per second.
		const DataSize frameSize = this->current_bitrate_ * kFrameInterval;
		const double packetsPerFrame =
			std::ceil(static_cast<double>(frameSize.bytes()) / kPacketSizeBytes);
		const DataSize avgPacketSize =
			DataSize::Bytes(std::round(static_cast<double>(frameSize.bytes()) / packetsPerFrame));
		// Approximate the over-use estimator delay to 100 ms.
		TimeDelta responseTime = this->rtt_ + TimeDelta::Millis(100);

		if (this->in_experiment_)
		{
			// Doubling the response time halves the rate, to about 13,900 bps per second in the
			// example above.
			responseTime = responseTime * int64_t { 2 };
		}

		const double increaseRateBpsPerSecond =
			static_cast<double>((avgPacketSize / responseTime).bps());

		return std::max(4000.0, increaseRateBpsPerSecond);
	}

	TimeDelta AimdRateControl::GetExpectedBandwidthPeriod() const
	{
		constexpr TimeDelta kMinPeriod { TimeDelta::Seconds(2) };
		constexpr TimeDelta kDefaultPeriod { TimeDelta::Seconds(3) };
		constexpr TimeDelta kMaxPeriod { TimeDelta::Seconds(50) };

		if (!this->last_decrease_)
		{
			return kDefaultPeriod;
		}

		// Example: a last decrease of 150 kbps at 27,800 bps per second takes about 5.4 s to
		// recover, which is inside the 2 to 50 s range.
		const double timeToRecoverDecreaseSeconds =
			static_cast<double>(this->last_decrease_->bps()) / GetNearMaxIncreaseRateBpsPerSecond();
		const TimeDelta period = TimeDelta::Seconds(timeToRecoverDecreaseSeconds);

		return std::clamp(period, kMinPeriod, kMaxPeriod);
	}

	double AimdRateControl::ReadBackoffFactor(const WebRtcKeyValueConfig& key_value_config)
	{
		const std::string experimentString = key_value_config.Lookup(kBweBackOffFactorExperiment);

		if (!experimentString.starts_with("Enabled"))
		{
			return kDefaultBackoffFactor;
		}

		double backoffFactor { 0.0 };

		// NOLINTNEXTLINE(cert-err34-c): the C conversion is the documented reader.
		if (std::sscanf(experimentString.c_str(), "Enabled-%lf", &backoffFactor) == 1)
		{
			// A parsed factor outside (0, 1) logs its own warning, then also reaches the generic
			// warning below and falls back to the default.
			if (backoffFactor >= 1.0)
			{
				LogWarnTag(bwe, "Back-off factor must be less than 1.");
			}
			else if (backoffFactor <= 0.0)
			{
				LogWarnTag(bwe, "Back-off factor must be greater than 0.");
			}
			else
			{
				return backoffFactor;
			}
		}

		LogWarnTag(
			bwe, "Failed to parse parameters for AimdRateControl experiment from field trial string. "
					 "Using default.");

		return kDefaultBackoffFactor;
	}

	DataRate AimdRateControl::ChangeBitrate(
		DataRate new_bitrate, const RateControlInput& input, Timestamp at_time)
	{
		// An input without a throughput reuses the last one seen, so the decrease and the clamp
		// still have a reference.
		const DataRate estimatedThroughput =
			input.estimated_throughput.value_or(this->latest_estimated_throughput_);

		if (input.estimated_throughput)
		{
			this->latest_estimated_throughput_ = *input.estimated_throughput;
		}

		// Before an estimate exists only an overuse may set one.
		if (!this->bitrate_is_initialized_ && input.bw_state != BandwidthUsage::kBwOverusing)
		{
			return this->current_bitrate_;
		}

		// Must run before the switch: it moves hold to increase on a normal signal and sets
		// decrease on an overuse.
		ChangeState(input, at_time);

		switch (this->rate_control_state_)
		{
			case RateControlState::kRcHold:
			{
				break;
			}

			case RateControlState::kRcIncrease:
			{
				// Throughput above the capacity band shows the path carries more than estimated,
				// so the estimate is dropped and growth turns multiplicative again.
				if (estimatedThroughput > this->link_capacity_.UpperBound())
				{
					this->link_capacity_.Reset();
				}

				// On the send side with the ALR option, no increase is applied while
				// application-limited, but the change time still advances, so the next increase
				// does not count the idle span.
				if (!(this->send_side_ && this->in_alr_ && this->no_bitrate_increase_in_alr_))
				{
					// Near the known capacity increase additively, far from it multiplicatively.
					if (this->link_capacity_.has_estimate())
					{
						new_bitrate += AdditiveRateIncrease(at_time, this->time_last_bitrate_change_);
					}
					else
					{
						new_bitrate +=
							MultiplicativeRateIncrease(at_time, this->time_last_bitrate_change_, new_bitrate);
					}
				}

				this->time_last_bitrate_change_ = at_time;

				break;
			}

			case RateControlState::kRcDecrease:
			{
				DataRate decreasedBitrate = DataRate::PlusInfinity();

				if (estimatedThroughput > this->low_throughput_threshold_.Get())
				{
					// Back off below the measured throughput, but not below the link
					// capacity's share when the throughput is still above the estimate.
					decreasedBitrate = estimatedThroughput * this->beta_;

					// Example: throughput 1 Mbps and beta 0.85 give 850 kbps; if the estimate is
					// only 800 kbps and the capacity is 900 kbps, this becomes 765 kbps.
					if (decreasedBitrate > this->current_bitrate_ && this->link_capacity_.has_estimate())
					{
						decreasedBitrate = this->link_capacity_.estimate() * this->beta_;
					}
				}
				else
				{
					// At or below the threshold, which defaults to zero, the throughput itself is
					// used, raised to the capacity estimate and capped at the threshold.
					decreasedBitrate = estimatedThroughput;

					if (this->link_capacity_.has_estimate())
					{
						decreasedBitrate = std::max(decreasedBitrate, this->link_capacity_.estimate());
					}

					decreasedBitrate = std::min(decreasedBitrate, this->low_throughput_threshold_.Get());
				}

				new_bitrate = std::min(decreasedBitrate, this->current_bitrate_);

				// Checked before the flag is set below, so the overuse that first initializes the
				// estimate records no last_decrease_; it also needs throughput below the estimate.
				if (this->bitrate_is_initialized_ && estimatedThroughput < this->current_bitrate_)
				{
					this->last_decrease_ = this->current_bitrate_ - new_bitrate;
				}

				if (estimatedThroughput < this->link_capacity_.LowerBound())
				{
					// The throughput is far below the capacity estimate, which is no longer
					// trusted.
					this->link_capacity_.Reset();
				}

				this->bitrate_is_initialized_ = true;
				this->link_capacity_.OnOveruseDetected(estimatedThroughput);
				// Stay on hold until the pipes are cleared.
				this->rate_control_state_ = RateControlState::kRcHold;
				this->time_last_bitrate_change_ = at_time;
				this->time_last_bitrate_decrease_ = at_time;

				break;
			}

			default:
			{
				ThrowError("unknown rate control state");
			}
		}

		return ClampBitrate(new_bitrate, estimatedThroughput);
	}

	DataRate AimdRateControl::ClampBitrate(DataRate new_bitrate, DataRate estimated_throughput) const
	{
		// Never raise the estimate far above what is actually sent: the path was
		// not shown to carry more.
		if (!(this->send_side_ && this->no_bitrate_increase_in_alr_))
		{
			// Example: a throughput of 1 Mbps caps increases at 1.51 Mbps. From 1.2 Mbps a
			// proposed 2 Mbps becomes 1.51 Mbps, while from 1.8 Mbps it stays at 1.8 Mbps, because
			// the cap never pushes below the current estimate.
			const DataRate maxBitrate = estimated_throughput * 1.5 + DataRate::KilobitsPerSec(10);

			if (new_bitrate > this->current_bitrate_ && new_bitrate > maxBitrate)
			{
				new_bitrate = std::max(this->current_bitrate_, maxBitrate);
			}
		}

		return std::max(new_bitrate, this->min_configured_bitrate_);
	}

	DataRate AimdRateControl::MultiplicativeRateIncrease(
		Timestamp at_time, Timestamp last_time, DataRate current_bitrate) const
	{
		double alpha { 1.08 };

		// With no earlier change the full 8 % step applies; otherwise the exponent is the elapsed
		// seconds, capped at 1. For example, 0.5 s gives 1.08^0.5 ≈ 1.039, about 39 kbps at 1
		// Mbps.
		if (last_time.IsFinite())
		{
			const auto timeSinceLastUpdate = at_time - last_time;

			alpha = std::pow(alpha, std::min(timeSinceLastUpdate.SecondsAsDouble(), 1.0));
		}

		return std::max(current_bitrate * (alpha - 1.0), DataRate::BitsPerSec(1000));
	}

	DataRate AimdRateControl::AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const
	{
		// Grows linearly with the time since the last change: 0.5 s at 27,800 bps per second adds
		// about 13.9 kbps.
		const double timePeriodSeconds = (at_time - last_time).SecondsAsDouble();
		const double dataRateIncreaseBps = GetNearMaxIncreaseRateBpsPerSecond() * timePeriodSeconds;

		return DataRate::BitsPerSec(dataRateIncreaseBps);
	}

	void AimdRateControl::ChangeState(const RateControlInput& input, Timestamp at_time)
	{
		switch (input.bw_state)
		{
			case BandwidthUsage::kBwNormal:
			{
				// Restarting the change time on leaving hold keeps the first increase from
				// counting the time spent on hold.
				if (this->rate_control_state_ == RateControlState::kRcHold)
				{
					this->time_last_bitrate_change_ = at_time;
					this->rate_control_state_ = RateControlState::kRcIncrease;
				}

				break;
			}

			case BandwidthUsage::kBwOverusing:
			{
				// ChangeBitrate always moves from decrease back to hold after cutting, so every
				// overusing input applies its own cut.
				this->rate_control_state_ = RateControlState::kRcDecrease;

				break;
			}

			case BandwidthUsage::kBwUnderusing:
			{
				this->rate_control_state_ = RateControlState::kRcHold;

				break;
			}

			default:
			{
				ThrowError("unknown input.bw_state");
			}
		}
	}
} // namespace webrtc
