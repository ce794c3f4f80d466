#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"

namespace webrtc
{
	// Lowers the target rate while the data in flight fills or overfills the
	// congestion window, rather than letting the pacer stop sending.
	class CongestionWindowPushbackController
	{
	public:
		explicit CongestionWindowPushbackController(const WebRtcKeyValueConfig* key_value_config);
		CongestionWindowPushbackController(
			const WebRtcKeyValueConfig* key_value_config, uint32_t min_pushback_target_bitrate_bps);

	public:
		void UpdateOutstandingData(int64_t outstanding_bytes)
		{
			this->outstanding_bytes_ = outstanding_bytes;
		}
		void UpdatePacingQueue(int64_t pacing_bytes) { this->pacing_bytes_ = pacing_bytes; }
		uint32_t UpdateTargetBitrate(uint32_t bitrate_bps);
		void SetDataWindow(DataSize data_window) { this->current_data_window_ = data_window; }
		void UpdateMaxOutstandingData(size_t max_outstanding_bytes);
		double encoding_rate_ratio() const { return this->encoding_rate_ratio_; }

	private:
		std::optional<DataSize> current_data_window_;
		int64_t outstanding_bytes_ { 0 };
		// Bytes queued in the pacer.
		int64_t pacing_bytes_ { 0 };
		const bool add_pacing_;
		const uint32_t min_pushback_target_bitrate_bps_;
		double encoding_rate_ratio_ { 1.0 };
	};
} // namespace webrtc
