#pragma once

#include <memory>

#include "rtc/rtp/RtpCodecMimeType.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"

namespace RTC::RTP::Codecs
{
	class Tools
	{
	public:
		// The encoding context of a codec that has a payload-descriptor handler
		// (VP8, VP9, H264 and AV1 video, opus and multiopus audio), or null.
		static std::unique_ptr<EncodingContext> GetEncodingContext(
			const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params);
	};
} // namespace RTC::RTP::Codecs
