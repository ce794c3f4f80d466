#pragma once

#include <cstdint>

namespace RTC::Media
{
	// The kind of a track, with the values of FBS::RtpParameters::MediaKind.
	enum class Kind : uint8_t
	{
		AUDIO = 0,
		VIDEO = 1
	};
} // namespace RTC::Media
