#pragma once

#include <string>
#include <string_view>

namespace webrtc
{
	// Key-value configuration read by the congestion-control classes.
	class WebRtcKeyValueConfig
	{
	public:
		virtual ~WebRtcKeyValueConfig() = default;

	public:
		// The value configured for `key`, or empty when it is not configured.
		virtual std::string Lookup(std::string_view key) const = 0;
	};
} // namespace webrtc
