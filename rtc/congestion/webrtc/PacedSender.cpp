// Accounts sent bytes against media and padding budgets, and drives probing, on the libuv clock.
// Each Process refills both budgets by the elapsed time, capped at 30 ms. While the prober has a
// cluster, it then pulls padding from the router until the recommended probe size is sent or the
// congestion window is full. Bytes from InsertPacket, OnPaddingSent and probes all pass through
// UpdateBudgetWithBytesSent, which raises outstanding_bytes_ and spends both budgets.
// SetPacingRates must come before InsertPacket, and SetProbingEnabled only has effect before the
// first inserted packet.
#define QV_CLASS "webrtc::PacedSender"

#include "rtc/congestion/webrtc/PacedSender.hpp"

#include <algorithm>

#include "rtc/congestion/FieldTrial.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace webrtc
{
	namespace
	{
		// Rounds to the nearest millisecond: 1499 us gives 1 and 1500 us gives 2.
		int64_t RoundedMs(int64_t us)
		{
			return (us + 500) / 1000;
		}
	} // namespace

	int64_t PacedSender::NowUs()
	{
		return static_cast<int64_t>(DepLibUV::NowNs() / 1000u);
	}

	// owned_config_ is declared before config_ and prober_, so it already exists when they are
	// initialized from it.
	PacedSender::PacedSender(
		PacketRouter* packet_router, const WebRtcKeyValueConfig* key_value_config)
			: packet_router_(packet_router),
				owned_config_(key_value_config ? nullptr : std::make_unique<FieldTrialBasedConfig>()),
				config_(key_value_config ? key_value_config : owned_config_.get()), prober_(config_),
				time_last_process_us_(NowUs())
	{
		ParseFieldTrial(
			{ &this->min_packet_limit_ms_ }, field_trial::FindFullName("WebRTC-Pacer-MinPacketLimitMs"));
		// Runs after the trial is parsed, so the credited interval is the trial's value or the
		// default of 5 ms.
		UpdateBudgetWithElapsedTime(this->min_packet_limit_ms_);
	}

	void PacedSender::CreateProbeCluster(int bitrate_bps, int cluster_id)
	{
		this->prober_.CreateProbeCluster(
			bitrate_bps, static_cast<int64_t>(DepLibUV::NowMs()), cluster_id);
	}

	bool PacedSender::Congested() const
	{
		// A window of -1 means none is set, so the pacer is never congested.
		if (this->congestion_window_bytes_ == -1)
		{
			return false;
		}

		return this->outstanding_bytes_ >= this->congestion_window_bytes_;
	}

	void PacedSender::SetProbingEnabled(bool enabled)
	{
		// Once a packet has been inserted the prober's enabled state is fixed.
		if (this->packet_counter_ != 0u)
		{
			LogError("packet counter must be 0");

			return;
		}

		this->prober_.SetEnabled(enabled);
	}

	void PacedSender::SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps)
	{
		if (pacing_rate_bps == 0u)
		{
			LogError("pacing rate must be > 0");

			return;
		}

		// The media budget takes the new rate at the next Process.
		this->pacing_bitrate_kbps_ = pacing_rate_bps / 1000u;
		// Rates are truncated to kbps: 1999 bps gives 1 kbps, and anything under 1000 bps gives 0.
		// A pacing rate of 0 kbps is what InsertPacket treats as unset.
		this->padding_budget_.set_target_rate_kbps(static_cast<int>(padding_rate_bps / 1000u));
	}

	void PacedSender::InsertPacket(size_t bytes)
	{
		if (this->pacing_bitrate_kbps_ == 0u)
		{
			LogError("SetPacingRates() must be called before InsertPacket()");

			return;
		}

		this->prober_.OnIncomingPacket(bytes);
		// A non-zero counter is what makes SetProbingEnabled refuse.
		this->packet_counter_++;
		OnPacketSent(bytes);
	}

	void PacedSender::OnPacketSent(size_t size)
	{
		if (this->first_sent_packet_ms_ == -1)
		{
			this->first_sent_packet_ms_ = static_cast<int64_t>(DepLibUV::NowMs());
		}

		UpdateBudgetWithBytesSent(size);
	}

	PacedPacketInfo PacedSender::GetPacingInfo()
	{
		if (!this->prober_.IsProbing())
		{
			return {};
		}

		// While probing, a missing current cluster yields the default info, whose id is
		// kNotAProbe.
		return this->prober_.CurrentCluster().value_or(PacedPacketInfo());
	}

	int64_t PacedSender::TimeUntilNextProcess()
	{
		const int64_t now_us = NowUs();
		const int64_t elapsed_ms = RoundedMs(now_us - this->time_last_process_us_);

		if (this->paused_)
		{
			// For example, 120 ms after the last Process a paused pacer asks to wait 380 ms more.
			return std::max<int64_t>(kPausedProcessIntervalMs - elapsed_ms, 0);
		}

		if (this->prober_.IsProbing())
		{
			const int64_t ret = this->prober_.TimeUntilNextProbe(RoundedMs(now_us));

			// A zero wait is returned only when the last probe send did not fail; otherwise the
			// regular packet interval below applies.
			if (ret > 0 || (ret == 0 && !this->probing_send_failure_))
			{
				return ret;
			}
		}

		// For example, with a 5 ms limit, 3 ms elapsed gives 2 and 7 ms elapsed gives 0.
		return std::max<int64_t>(this->min_packet_limit_ms_ - elapsed_ms, 0);
	}

	int64_t PacedSender::UpdateTimeAndGetElapsedMs(int64_t now_us)
	{
		const int64_t elapsed_time_us = now_us - this->time_last_process_us_;
		const int64_t elapsed_time_ms = RoundedMs(elapsed_time_us);

		// The process time moves on even when the gap is clamped or the pacer is paused, so time
		// spent paused never turns into budget later.
		this->time_last_process_us_ = now_us;

		if (elapsed_time_ms > kMaxElapsedTimeMs)
		{
			LogWarnTag(
				bwe, "elapsed time (%lli ms) longer than expected, limiting to %lli ms",
				static_cast<long long>(elapsed_time_ms), static_cast<long long>(kMaxElapsedTimeMs));

			// UpdateBudgetWithElapsedTime then cuts this further to kMaxIntervalTimeMs.
			return kMaxElapsedTimeMs;
		}

		return elapsed_time_ms;
	}

	void PacedSender::Process()
	{
		const int64_t now_us = NowUs();
		const int64_t elapsed_time_ms = UpdateTimeAndGetElapsedMs(now_us);

		if (this->paused_)
		{
			return;
		}

		if (elapsed_time_ms > 0)
		{
			// Only here does the rate from SetPacingRates reach the media budget, and only when at
			// least 1 ms (rounded) has passed.
			this->media_budget_.set_target_rate_kbps(static_cast<int>(this->pacing_bitrate_kbps_));
			UpdateBudgetWithElapsedTime(elapsed_time_ms);
		}

		if (!this->prober_.IsProbing())
		{
			return;
		}

		const PacedPacketInfo pacing_info = this->prober_.CurrentCluster().value_or(PacedPacketInfo());
		const size_t recommended_probe_size = this->prober_.RecommendedMinProbeSize();
		size_t bytes_sent { 0u };

		// The bytes of this burst join outstanding_bytes_ only after the loop. A packet may
		// overshoot the target: with a 1000-byte probe size, packets of 600 and 500 bytes send
		// 1100 and end the loop.
		while (!Congested() && bytes_sent < recommended_probe_size)
		{
			RTC::RTP::Packet* packet =
				this->packet_router_->GeneratePadding(recommended_probe_size - bytes_sent);

			// A router without a packet (or with an empty one) ends this burst
			// rather than spinning.
			if (!packet || packet->GetLength() == 0u)
			{
				break;
			}

			// The length is taken before SendPacket hands the packet on.
			const size_t packet_size = packet->GetLength();

			this->packet_router_->SendPacket(packet, pacing_info);

			bytes_sent += packet_size;
		}

		// When nothing was sent, the prober is not told, so its cluster does not advance.
		if (bytes_sent == 0u)
		{
			return;
		}

		UpdateBudgetWithBytesSent(bytes_sent);
		// The prober is given this Process's start time in rounded ms, not the time the burst
		// ended.
		this->prober_.ProbeSent(RoundedMs(now_us), bytes_sent);
	}

	size_t
	PacedSender::PaddingBytesToAdd(std::optional<size_t> recommended_probe_size, size_t bytes_sent)
	{
		if (Congested())
		{
			return 0u;
		}

		if (recommended_probe_size)
		{
			// The remainder saturates at zero: a probe size of 1200 with 800 sent gives 400, and
			// with 1500 sent gives 0.
			return *recommended_probe_size > bytes_sent ? *recommended_probe_size - bytes_sent : 0u;
		}

		// Without a probe size, padding is limited by what the padding budget has left.
		return this->padding_budget_.bytes_remaining();
	}

	void PacedSender::OnPaddingSent(int64_t /*now_ms*/, size_t bytes_sent)
	{
		// Zero bytes of padding are ignored, so they neither spend budget nor set
		// first_sent_packet_ms_.
		if (bytes_sent > 0u)
		{
			OnPacketSent(bytes_sent);
		}
	}

	void PacedSender::UpdateBudgetWithElapsedTime(int64_t delta_time_ms)
	{
		// However long the gap, at most 30 ms of budget is added in one step.
		delta_time_ms = std::min(kMaxIntervalTimeMs, delta_time_ms);

		this->media_budget_.IncreaseBudget(delta_time_ms);
		this->padding_budget_.IncreaseBudget(delta_time_ms);
	}

	void PacedSender::UpdateBudgetWithBytesSent(size_t bytes_sent)
	{
		// outstanding_bytes_ only grows here, until UpdateOutstandingData overwrites it.
		this->outstanding_bytes_ += static_cast<int64_t>(bytes_sent);
		this->media_budget_.UseBudget(bytes_sent);
		this->padding_budget_.UseBudget(bytes_sent);
	}
} // namespace webrtc
