// Keeps the latest target from SetTargetRate and the availability flag from
// SetNetworkAvailability. GetUpdate combines them on demand and remembers what it last returned,
// so it yields an update only when that would differ.
#define QV_CLASS "webrtc::CongestionControlHandler"

#include "rtc/congestion/webrtc/CongestionControlHandler.hpp"

#include "worker/Logger.hpp"

namespace webrtc
{
	void CongestionControlHandler::SetTargetRate(TargetTransferRate new_target_rate)
	{
		this->last_incoming_ = new_target_rate;
	}

	void CongestionControlHandler::SetNetworkAvailability(bool network_available)
	{
		this->network_available_ = network_available;
	}

	std::optional<TargetTransferRate> CongestionControlHandler::GetUpdate()
	{
		if (!this->last_incoming_)
		{
			return std::nullopt;
		}

		TargetTransferRate new_outgoing = *this->last_incoming_;
		const bool pause = !this->network_available_;

		if (pause)
		{
			new_outgoing.target_rate = DataRate::Zero();
		}

		// An update is suppressed when its rate equals the last reported one and either the rate
		// is zero or both loss ratio and round-trip time are unchanged. A zero rate ignores those
		// two.
		if (
			this->last_reported_ && this->last_reported_->target_rate == new_outgoing.target_rate &&
			(new_outgoing.target_rate.IsZero() ||
			 (this->last_reported_->network_estimate.loss_rate_ratio ==
					new_outgoing.network_estimate.loss_rate_ratio &&
				this->last_reported_->network_estimate.round_trip_time ==
					new_outgoing.network_estimate.round_trip_time)))
		{
			return std::nullopt;
		}

		// Logs only on a pause transition, and prints the incoming rate rather than the zeroed
		// one.
		if (pause != this->paused_)
		{
			LogDebugTag(
				bwe, "Bitrate estimate state changed, BWE: %s",
				ToString(this->last_incoming_->target_rate).c_str());
		}

		this->paused_ = pause;
		this->last_reported_ = new_outgoing;

		return new_outgoing;
	}
} // namespace webrtc
