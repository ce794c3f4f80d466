#pragma once

#include <cstdint>

namespace webrtc
{
	// Bitrate limits a transport controller starts with, in bps. A minimum
	// <= 0 counts as 0 and a maximum <= 0 as none; the start must be > 0.
	struct BitrateConstraints
	{
		int32_t min_bitrate_bps { 0 };
		int32_t start_bitrate_bps { 0 };
		int32_t max_bitrate_bps { -1 };
	};
} // namespace webrtc
