#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/BitrateProber.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/IntervalBudget.hpp"
#include "rtc/congestion/webrtc/PacedPacketInfo.hpp"
#include "rtc/congestion/webrtc/PacketRouter.hpp"

namespace webrtc
{
	// The send-side pacer. It never holds media back: the transport sends each
	// packet at once and the pacer only accounts its bytes against the media
	// and padding budgets. What it does drive is probing: while the prober has
	// an active cluster, each Process asks its router for probe packets.
	class PacedSender
	{
	public:
		// The most budget added per Process.
		static constexpr int64_t kMaxIntervalTimeMs { 30 };
		// A longer gap between two Process calls is cut to this.
		static constexpr int64_t kMaxElapsedTimeMs { 2000 };
		// How often a paused pacer wants processing.
		static constexpr int64_t kPausedProcessIntervalMs { 500 };

	public:
		// Reads the process-wide trials when `key_value_config` is null.
		PacedSender(
			PacketRouter* packet_router, const WebRtcKeyValueConfig* key_value_config = nullptr);
		virtual ~PacedSender() = default;

	public:
		virtual void CreateProbeCluster(int bitrate_bps, int cluster_id);
		void Pause() { this->paused_ = true; }
		void Resume() { this->paused_ = false; }
		void SetCongestionWindow(int64_t congestion_window_bytes)
		{
			this->congestion_window_bytes_ = congestion_window_bytes;
		}
		void UpdateOutstandingData(int64_t outstanding_bytes)
		{
			this->outstanding_bytes_ = outstanding_bytes;
		}
		bool Congested() const;
		void SetProbingEnabled(bool enabled);
		void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps);
		// Accounts a packet the transport is about to send.
		void InsertPacket(size_t bytes);
		int64_t TimeUntilNextProcess();
		void Process();
		PacedPacketInfo GetPacingInfo();
		void SetAccountForAudioPackets(bool account_for_audio)
		{
			this->account_for_audio_ = account_for_audio;
		}
		void OnPacketSent(size_t size);
		size_t PaddingBytesToAdd(std::optional<size_t> recommended_probe_size, size_t bytes_sent);
		void OnPaddingSent(int64_t now_ms, size_t bytes_sent);
		uint32_t GetPacingBitrateKbps() const { return this->pacing_bitrate_kbps_; }
		const IntervalBudget& GetMediaBudget() const { return this->media_budget_; }
		const IntervalBudget& GetPaddingBudget() const { return this->padding_budget_; }
		int64_t GetOutstandingBytes() const { return this->outstanding_bytes_; }
		uint64_t GetPacketCounter() const { return this->packet_counter_; }

	private:
		static int64_t NowUs();

	private:
		int64_t UpdateTimeAndGetElapsedMs(int64_t now_us);
		void UpdateBudgetWithElapsedTime(int64_t delta_time_ms);
		void UpdateBudgetWithBytesSent(size_t bytes);

	private:
		PacketRouter* packet_router_;
		std::unique_ptr<FieldTrialBasedConfig> owned_config_;
		const WebRtcKeyValueConfig* config_;
		FieldTrialParameter<int> min_packet_limit_ms_ { "", 5 };
		bool paused_ { false };
		// Media accounted at the pacing rate.
		IntervalBudget media_budget_ { 0 };
		// Padding allowed at the padding rate; nothing sends regular padding.
		IntervalBudget padding_budget_ { 0 };
		BitrateProber prober_;
		bool probing_send_failure_ { false };
		uint32_t pacing_bitrate_kbps_ { 0u };
		int64_t time_last_process_us_;
		int64_t first_sent_packet_ms_ { -1 };
		uint64_t packet_counter_ { 0u };
		// -1: no window.
		int64_t congestion_window_bytes_ { -1 };
		int64_t outstanding_bytes_ { 0 };
		bool account_for_audio_ { false };
	};
} // namespace webrtc
