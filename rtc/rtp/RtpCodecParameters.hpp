#pragma once

#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

#include "rtc/rtp/Parameters.hpp"
#include "rtc/rtp/RtcpFeedback.hpp"
#include "rtc/rtp/RtpCodecMimeType.hpp"

namespace RTC
{
	// One codec of a producer's or consumer's RTP parameters.
	class RtpCodecParameters
	{
	public:
		// Throws QuorvelTypeError on a bad MIME type or an RTX codec without a
		// usable "apt".
		explicit RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data);

		flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const RtpCodecParameters& other) const = default;

	private:
		void CheckCodec() const;

	public:
		RtpCodecMimeType mimeType;
		uint8_t payloadType { 0u };
		uint32_t clockRate { 0u };
		// 1 when the request gave none; a given 0 is kept.
		uint8_t channels { 1u };
		Parameters parameters;
		std::vector<RtcpFeedback> rtcpFeedback;
	};
} // namespace RTC
