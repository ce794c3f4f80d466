/*
 * Reads the RTT backoff parameters from the WebRTC-Bwe-MaxRttLimit trial string. It keeps the
 * latest propagation RTT with its measurement time and ages that RTT in CorrectedRtt.
 */
#include "rtc/congestion/webrtc/RttBasedBackoff.hpp"

#include <algorithm>

#include "rtc/congestion/FieldTrial.hpp"

namespace webrtc
{
	RttBasedBackoff::RttBasedBackoff()
	{
		ParseFieldTrial(
			{ &this->rtt_limit_, &this->drop_fraction_, &this->drop_interval_,
				&this->persist_on_route_change_, &this->safe_timeout_, &this->bandwidth_floor_ },
			field_trial::FindFullName("WebRTC-Bwe-MaxRttLimit"));
	}

	void RttBasedBackoff::OnRouteChange()
	{
		if (!this->persist_on_route_change_)
		{
			// Without "persist" a route change forgets the RTT. With the default safe_timeout, the
			// infinite update time then makes CorrectedRtt return 0 until a new measurement
			// arrives.
			this->last_propagation_rtt_update_ = Timestamp::PlusInfinity();
			this->last_propagation_rtt_ = TimeDelta::Zero();
		}
	}

	void RttBasedBackoff::UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt)
	{
		this->last_propagation_rtt_update_ = at_time;
		this->last_propagation_rtt_ = propagation_rtt;
	}

	TimeDelta RttBasedBackoff::CorrectedRtt(Timestamp at_time) const
	{
		TimeDelta time_since_rtt = at_time - this->last_propagation_rtt_update_;

		if (this->safe_timeout_)
		{
			const TimeDelta time_since_packet_sent = at_time - this->last_packet_sent_;

			// For example, an RTT measured 500 ms ago with the last packet sent 400 ms ago counts
			// only 100 ms of aging, giving the propagation RTT plus 100 ms.
			time_since_rtt = std::max(time_since_rtt - time_since_packet_sent, TimeDelta::Zero());
		}

		return time_since_rtt + this->last_propagation_rtt_;
	}
} // namespace webrtc
