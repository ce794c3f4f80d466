/*
 * Picks the per-consumer encoding context class for a codec from its MIME type. Audio gets one
 * only for opus and multiopus. Every other type is matched on its subtype against the video
 * codecs. Any codec that matches none of these yields null.
 */
#include "rtc/rtp/codecs/Tools.hpp"

#include "rtc/rtp/codecs/AV1.hpp"
#include "rtc/rtp/codecs/H264.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/rtp/codecs/VP9.hpp"

namespace RTC::RTP::Codecs
{
	std::unique_ptr<EncodingContext> Tools::GetEncodingContext(
		const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params)
	{
		using Type = RTC::RtpCodecMimeType::Type;
		using Subtype = RTC::RtpCodecMimeType::Subtype;

		if (mimeType.type == Type::AUDIO)
		{
			switch (mimeType.subtype)
			{
				case Subtype::OPUS:
				case Subtype::MULTIOPUS:
					return std::make_unique<Opus::EncodingContext>(params);
				default:
					return nullptr;
			}
		}

		// Reached for every non-audio type, so the subtype alone decides here, and the params go
		// unchanged to the chosen context's constructor.
		switch (mimeType.subtype)
		{
			case Subtype::VP8:
				return std::make_unique<VP8::EncodingContext>(params);
			case Subtype::VP9:
				return std::make_unique<VP9::EncodingContext>(params);
			case Subtype::H264:
				return std::make_unique<H264::EncodingContext>(params);
			case Subtype::AV1:
				return std::make_unique<AV1::EncodingContext>(params);
			default:
				return nullptr;
		}
	}
} // namespace RTC::RTP::Codecs
