/*
 * Keeps a loss-based bitrate driven by three inputs. UpdateLossStatistics folds the lost fraction
 * of each feedback report into a mean and a slowly falling maximum. UpdateAcknowledgedBitrate
 * tracks a decaying peak of the acknowledged rate. Update raises or lowers the bitrate from those
 * values. The loss thresholds come from a power law that ties loss to bitrate, so a higher rate
 * tolerates less loss. Reset or SetInitialBitrate seeds the bitrate; before either is called it is
 * zero.
 */
#include "rtc/congestion/webrtc/LossBasedBandwidthEstimation.hpp"

#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		// Weight of a new sample in an exponential average over `window`.
		double GetLossProbabilityUpdate(TimeDelta window, TimeDelta elapsed)
		{
			if (window <= TimeDelta::Zero())
			{
				// A non-positive window means no smoothing, so the new sample replaces the
				// average.
				return 1.0;
			}

			// For example, 800 ms elapsed over an 800 ms window gives a weight of 1 - e^-1 ≈ 0.63.
			return 1.0 - std::exp(-elapsed.MillisAsDouble() / window.MillisAsDouble());
		}

		double LossFromBitrate(DataRate bitrate, DataRate loss_bandwidth_balance, double exponent)
		{
			if (loss_bandwidth_balance >= bitrate)
			{
				// At or below the balance rate, any loss level is tolerated and the threshold is
				// 1.
				return 1.0;
			}

			// With balance 500 bps and exponent 0.5, a bitrate of 2000 bps gives (0.25)^0.5 = 0.5.
			return std::pow(loss_bandwidth_balance / bitrate, exponent);
		}

		DataRate BitrateFromLoss(double loss, DataRate loss_bandwidth_balance, double exponent)
		{
			if (exponent <= 0 || loss < 1e-5)
			{
				// Near-zero loss, or a non-positive exponent, puts no cap on the bitrate.
				return DataRate::PlusInfinity();
			}

			// This inverts LossFromBitrate. Loss 0.5 with balance 500 bps and exponent 0.5 gives
			// 500 × 0.5^-2 = 2000 bps.
			return loss_bandwidth_balance * std::pow(loss, -1.0 / exponent);
		}
	} // namespace

	LossBasedBandwidthEstimation::LossBasedBandwidthEstimation() = default;

	double LossBasedBandwidthEstimation::GetIncreaseFactor(TimeDelta rtt) const
	{
		const TimeDelta low = this->config_.increase_low_rtt;
		const TimeDelta high = this->config_.increase_high_rtt;

		if (rtt < low)
		{
			rtt = low;
		}
		else if (rtt > high)
		{
			rtt = high;
		}

		const TimeDelta rtt_range = high - low;

		// A degenerate or infinite RTT range falls back to the smallest factor.
		if (rtt_range <= TimeDelta::Zero() || high.IsMinusInfinity() || low.IsPlusInfinity())
		{
			return this->config_.min_increase_factor;
		}

		const double relative_position = std::clamp((rtt - low) / rtt_range, 0.0, 1.0);
		const double factor_range =
			this->config_.max_increase_factor - this->config_.min_increase_factor;

		// The factor falls linearly with RTT. With the defaults (200–800 ms, 1.02–1.08), an RTT of
		// 500 ms sits at position 0.5 and gives 1.05.
		return this->config_.min_increase_factor + (1 - relative_position) * factor_range;
	}

	void LossBasedBandwidthEstimation::UpdateLossStatistics(
		const std::vector<PacketResult>& packet_results, Timestamp at_time)
	{
		if (packet_results.empty())
		{
			return;
		}

		// A packet counts as lost when its receive time is not finite.
		const auto loss_count = std::count_if(
			packet_results.begin(), packet_results.end(),
			[](const PacketResult& packet) { return !packet.receive_time.IsFinite(); });

		this->last_loss_ratio_ =
			static_cast<double>(loss_count) / static_cast<double>(packet_results.size());

		// The first report assumes 1 s has elapsed.
		const TimeDelta time_passed = this->last_loss_packet_report_.IsFinite()
																		? at_time - this->last_loss_packet_report_
																		: TimeDelta::Seconds(1);

		this->last_loss_packet_report_ = at_time;
		// Each new loss report permits one more decrease.
		this->has_decreased_since_last_loss_report_ = false;
		this->average_loss_ += GetLossProbabilityUpdate(this->config_.loss_window, time_passed) *
													 (this->last_loss_ratio_ - this->average_loss_);

		// The maximum jumps up at once but decays only gradually toward the mean, so it remembers
		// recent loss peaks.
		if (this->average_loss_ > this->average_loss_max_)
		{
			this->average_loss_max_ = this->average_loss_;
		}
		else
		{
			this->average_loss_max_ +=
				GetLossProbabilityUpdate(this->config_.loss_max_window, time_passed) *
				(this->average_loss_ - this->average_loss_max_);
		}
	}

	void LossBasedBandwidthEstimation::UpdateAcknowledgedBitrate(
		DataRate acknowledged_bitrate, Timestamp at_time)
	{
		const TimeDelta time_passed = this->acknowledged_bitrate_last_update_.IsFinite()
																		? at_time - this->acknowledged_bitrate_last_update_
																		: TimeDelta::Seconds(1);

		this->acknowledged_bitrate_last_update_ = at_time;

		if (acknowledged_bitrate > this->acknowledged_bitrate_max_)
		{
			this->acknowledged_bitrate_max_ = acknowledged_bitrate;
		}
		else
		{
			// The acknowledged peak also jumps up at once and decays toward lower rates with a
			// time-based weight.
			this->acknowledged_bitrate_max_ -=
				(this->acknowledged_bitrate_max_ - acknowledged_bitrate) *
				GetLossProbabilityUpdate(this->config_.acknowledged_rate_max_window, time_passed);
		}
	}

	void LossBasedBandwidthEstimation::Update(
		Timestamp at_time, DataRate min_bitrate, TimeDelta last_round_trip_time)
	{
		// Increase on the recent maximum loss, decrease on the current loss, so
		// that a single clean report does not undo a backoff.
		const double loss_estimate_for_increase = this->average_loss_max_;
		const double loss_estimate_for_decrease = std::min(this->average_loss_, this->last_loss_ratio_);
		// A decrease needs a fresh loss report since the last decrease, plus at least RTT +
		// decrease interval since that decrease.
		const bool allow_decrease = !this->has_decreased_since_last_loss_report_ &&
																(at_time - this->time_last_decrease_ >=
																 last_round_trip_time + this->config_.decrease_interval.Get());

		if (loss_estimate_for_increase < loss_increase_threshold())
		{
			const DataRate new_increased_bitrate =
				min_bitrate * GetIncreaseFactor(last_round_trip_time) + this->config_.increase_offset.Get();
			const DataRate new_increased_bitrate_cap = BitrateFromLoss(
				loss_estimate_for_increase, this->config_.loss_bandwidth_balance_increase,
				this->config_.loss_bandwidth_balance_exponent);

			// The increase path never lowers the bitrate. For example, 100 kbps × 1.05 + 1 kbps =
			// 106 kbps, capped by the bitrate the loss allows, and kept at least at the current
			// bitrate.
			this->loss_based_bitrate_ = std::max(
				std::min(new_increased_bitrate, new_increased_bitrate_cap), this->loss_based_bitrate_);
		}
		else if (loss_estimate_for_decrease > loss_decrease_threshold() && allow_decrease)
		{
			const DataRate new_decreased_bitrate_floor = BitrateFromLoss(
				loss_estimate_for_decrease, this->config_.loss_bandwidth_balance_decrease,
				this->config_.loss_bandwidth_balance_exponent);
			// The target is the decayed acknowledged peak times decrease_factor, but never below
			// the rate that the current loss allows.
			const DataRate new_decreased_bitrate =
				std::max(decreased_bitrate(), new_decreased_bitrate_floor);

			// Only a real drop stamps the decrease time; a non-lowering target leaves the state
			// untouched.
			if (new_decreased_bitrate < this->loss_based_bitrate_)
			{
				this->time_last_decrease_ = at_time;
				this->has_decreased_since_last_loss_report_ = true;
				this->loss_based_bitrate_ = new_decreased_bitrate;
			}
		}
	}

	void LossBasedBandwidthEstimation::Reset(DataRate bitrate)
	{
		this->loss_based_bitrate_ = bitrate;
		// Only the bitrate and the loss averages are reset; the acknowledged peak and the
		// timestamps carry over.
		this->average_loss_ = 0;
		this->average_loss_max_ = 0;
	}

	void LossBasedBandwidthEstimation::MaybeReset(DataRate bitrate)
	{
		if (this->config_.allow_resets)
		{
			Reset(bitrate);
		}
	}

	double LossBasedBandwidthEstimation::loss_increase_threshold() const
	{
		return LossFromBitrate(
			this->loss_based_bitrate_, this->config_.loss_bandwidth_balance_increase,
			this->config_.loss_bandwidth_balance_exponent);
	}

	double LossBasedBandwidthEstimation::loss_decrease_threshold() const
	{
		return LossFromBitrate(
			this->loss_based_bitrate_, this->config_.loss_bandwidth_balance_decrease,
			this->config_.loss_bandwidth_balance_exponent);
	}

	DataRate LossBasedBandwidthEstimation::decreased_bitrate() const
	{
		return this->acknowledged_bitrate_max_ * this->config_.decrease_factor.Get();
	}
} // namespace webrtc
