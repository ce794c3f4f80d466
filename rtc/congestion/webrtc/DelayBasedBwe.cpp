// Turns transport feedback into a delay-based rate estimate. Each batch's packets pass through
// InterArrival, which produces send and receive deltas of packet groups. The trendline detector
// turns those into a usage state. MaybeUpdateEstimate feeds that state, with the acknowledged or
// probe rate, into rate_control_. prev_bitrate_ and prev_state_ carry the last target and detector
// state between batches, and a feedback gap longer than kStreamTimeOut rebuilds the grouping and
// the detector.
#define QV_CLASS "webrtc::DelayBasedBwe"

#include "rtc/congestion/webrtc/DelayBasedBwe.hpp"

#include "rtc/congestion/webrtc/RateControlInput.hpp"
#include "rtc/congestion/webrtc/TrendlineEstimator.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// Send times become abs-send-time values (6.18 fixed-point seconds,
		// shifted left by 8) so that the grouping works in 2^-26 s ticks.
		constexpr int kAbsSendTimeFraction { 18 };
		constexpr int kAbsSendTimeInterArrivalUpshift { 8 };
		constexpr int kInterArrivalShift { kAbsSendTimeFraction + kAbsSendTimeInterArrivalUpshift };
		constexpr double kTimestampToMs { 1000.0 / static_cast<double>(1 << kInterArrivalShift) };

		// Example: 1000 ms becomes 262,144 after the shift and rounding, which is 24 bits that
		// wrap every 64 s. Shifting up by 8 gives 2^26, which is 1000 ms at kTimestampToMs.
		uint32_t ToAbsSendTimeTicks(int64_t send_time_ms)
		{
			const uint32_t abs_send_time =
				(((static_cast<uint64_t>(send_time_ms) << kAbsSendTimeFraction) + 500) / 1000) & 0x00FFFFFF;

			return abs_send_time << kAbsSendTimeInterArrivalUpshift;
		}
	} // namespace

	// The predictor is kept so the detector can be rebuilt with it after a timeout.
	DelayBasedBwe::DelayBasedBwe(
		const WebRtcKeyValueConfig* key_value_config, NetworkStatePredictor* network_state_predictor)
			: network_state_predictor_(network_state_predictor),
				delay_detector_(std::make_unique<TrendlineEstimator>(network_state_predictor)),
				rate_control_(key_value_config, /*send_side*/ true),
				alr_limited_backoff_enabled_(
					key_value_config->Lookup("WebRTC-Bwe-AlrLimitedBackoff").starts_with("Enabled"))
	{
	}

	DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(
		const TransportPacketsFeedback& msg, std::optional<DataRate> acked_bitrate,
		std::optional<DataRate> probe_bitrate, std::optional<NetworkStateEstimate> network_estimate,
		bool in_alr)
	{
		const auto packet_feedback_vector = msg.SortedByReceiveTime();

		if (packet_feedback_vector.empty())
		{
			// Empty feedback leaves all state untouched and reports no update.
			return {};
		}

		// Set when any packet moves the detector from underusing to normal.
		bool recovered_from_overuse { false };
		BandwidthUsage prev_detector_state = this->delay_detector_->State();

		for (const auto& packet_feedback : packet_feedback_vector)
		{
			IncomingPacketFeedback(packet_feedback, msg.feedback_time);

			if (
				prev_detector_state == BandwidthUsage::kBwUnderusing &&
				this->delay_detector_->State() == BandwidthUsage::kBwNormal)
			{
				recovered_from_overuse = true;
			}

			prev_detector_state = this->delay_detector_->State();
		}

		// Applied before MaybeUpdateEstimate so this batch's update already uses them.
		this->rate_control_.SetInApplicationLimitedRegion(in_alr);
		this->rate_control_.SetNetworkStateEstimate(network_estimate);

		return MaybeUpdateEstimate(
			acked_bitrate, probe_bitrate, recovered_from_overuse, in_alr, msg.feedback_time);
	}

	void DelayBasedBwe::IncomingPacketFeedback(const PacketResult& packet_feedback, Timestamp at_time)
	{
		// A first packet, or a gap beyond kStreamTimeOut, rebuilds both stages so no group spans
		// the gap.
		if (!this->last_seen_packet_.IsFinite() || at_time - this->last_seen_packet_ > kStreamTimeOut)
		{
			this->inter_arrival_ = std::make_unique<InterArrival>(
				InterArrival::kTimestampGroupLengthTicks, kTimestampToMs, /*enable_burst_grouping*/ true);
			this->delay_detector_ = std::make_unique<TrendlineEstimator>(this->network_state_predictor_);
		}

		this->last_seen_packet_ = at_time;

		// Times are rounded to the nearest millisecond.
		const int64_t send_time_ms = (packet_feedback.sent_packet.send_time.us() + 500) / 1000;
		const uint32_t timestamp = ToAbsSendTimeTicks(send_time_ms);
		const int64_t arrival_time_ms = (packet_feedback.receive_time.us() + 500) / 1000;
		const int64_t system_time_ms = (at_time.us() + 500) / 1000;
		uint32_t timestamp_delta { 0u };
		int64_t recv_delta_ms { 0 };
		int32_t size_delta { 0 };

		const bool calculated_deltas = this->inter_arrival_->ComputeDeltas(
			timestamp, arrival_time_ms, system_time_ms,
			static_cast<size_t>(packet_feedback.sent_packet.size.bytes()), &timestamp_delta,
			&recv_delta_ms, &size_delta);
		const double send_delta_ms = static_cast<double>(timestamp_delta) * kTimestampToMs;

		// The detector is updated even when no deltas were computed; it receives the flag and zero
		// deltas.
		this->delay_detector_->Update(
			static_cast<double>(recv_delta_ms), send_delta_ms, send_time_ms, arrival_time_ms,
			calculated_deltas);
	}

	DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(
		std::optional<DataRate> acked_bitrate, std::optional<DataRate> probe_bitrate,
		bool recovered_from_overuse, bool in_alr, Timestamp at_time)
	{
		Result result;

		// On overuse, the code either backs off from the last target in ALR, or from the
		// acknowledged rate, or with neither halves the estimate once rate control allows it.
		if (this->delay_detector_->State() == BandwidthUsage::kBwOverusing)
		{
			if (in_alr && this->alr_limited_backoff_enabled_)
			{
				// In ALR the acknowledged rate says little about the link: back off
				// from what was last targeted instead.
				if (this->rate_control_.TimeToReduceFurther(at_time, this->prev_bitrate_))
				{
					// prev_bitrate_ is passed as the acknowledged rate.
					result.updated = UpdateEstimate(at_time, this->prev_bitrate_, &result.target_bitrate);
					result.backoff_in_alr = true;
				}
			}
			else if (acked_bitrate)
			{
				if (this->rate_control_.TimeToReduceFurther(at_time, *acked_bitrate))
				{
					result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
				}
			}
			else if (
				this->rate_control_.ValidEstimate() &&
				this->rate_control_.InitialTimeToReduceFurther(at_time))
			{
				// Overuse before any throughput is known: halve the estimate.
				this->rate_control_.SetEstimate(
					this->rate_control_.LatestEstimate() / int64_t { 2 }, at_time);
				// For example, a 600 kbps estimate becomes 300 kbps.
				result.updated = true;
				result.probe = false;
				result.target_bitrate = this->rate_control_.LatestEstimate();
			}
		}
		else
		{
			// Without overuse, a probe result is taken directly as the estimate; otherwise rate
			// control updates from the acknowledged rate.
			if (probe_bitrate)
			{
				result.probe = true;
				result.updated = true;
				result.target_bitrate = *probe_bitrate;
				this->rate_control_.SetEstimate(*probe_bitrate, at_time);
			}
			else
			{
				result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
				result.recovered_from_overuse = recovered_from_overuse;
			}
		}

		const BandwidthUsage detector_state = this->delay_detector_->State();

		// prev_bitrate_ keeps its value when nothing was updated, so only a changed target or a
		// changed detector state moves it.
		if (
			(result.updated && this->prev_bitrate_ != result.target_bitrate) ||
			detector_state != this->prev_state_)
		{
			const DataRate bitrate = result.updated ? result.target_bitrate : this->prev_bitrate_;

			this->prev_bitrate_ = bitrate;
			this->prev_state_ = detector_state;
		}

		return result;
	}

	bool DelayBasedBwe::UpdateEstimate(
		Timestamp at_time, std::optional<DataRate> acked_bitrate, DataRate* target_rate)
	{
		// Returns validity rather than change, so an invalid estimate reports no update even
		// though target_rate was written.
		const RateControlInput input(this->delay_detector_->State(), acked_bitrate);

		*target_rate = this->rate_control_.Update(&input, at_time);

		return this->rate_control_.ValidEstimate();
	}

	bool DelayBasedBwe::LatestEstimate(std::vector<uint32_t>* ssrcs, DataRate* bitrate) const
	{
		if (!ssrcs)
		{
			LogError("ssrcs must be != null");

			return false;
		}
		if (!bitrate)
		{
			LogError("bitrate must be != null");

			return false;
		}
		// Outputs are written only for a valid estimate, and the ssrc list is then the single
		// value 0.
		if (!this->rate_control_.ValidEstimate())
		{
			return false;
		}

		*ssrcs = { 0u };
		*bitrate = this->rate_control_.LatestEstimate();

		return true;
	}

	DataRate DelayBasedBwe::TriggerOveruse(Timestamp at_time, std::optional<DataRate> link_capacity)
	{
		// Forces an overuse input with link_capacity as the measured rate, bypassing the detector
		// and the prev_bitrate_ bookkeeping.
		const RateControlInput input(BandwidthUsage::kBwOverusing, link_capacity);

		return this->rate_control_.Update(&input, at_time);
	}
} // namespace webrtc
