#pragma once

#include <cstdint>

namespace webrtc
{
	// The verdict of the delay detectors.
	enum class BandwidthUsage : int32_t
	{
		kBwNormal = 0,
		kBwUnderusing = 1,
		kBwOverusing = 2,
		kLast
	};
} // namespace webrtc
