#pragma once

#include <cstdint>

#include "FBS/rtpParameters_generated.h"

namespace RTC
{
	class RtpHeaderExtensionUri
	{
	public:
		// The header extensions the worker knows. Forwarded packets carry each
		// one under the id equal to its value.
		enum class Type : uint8_t
		{
			MID = 1,
			RTP_STREAM_ID = 2,
			REPAIRED_RTP_STREAM_ID = 3,
			ABS_SEND_TIME = 4,
			TRANSPORT_WIDE_CC_01 = 5,
			SSRC_AUDIO_LEVEL = 6,
			DEPENDENCY_DESCRIPTOR = 7,
			VIDEO_ORIENTATION = 8,
			FORWARDED_VIDEO_EXTENSION = 9,
			ABS_CAPTURE_TIME = 10,
			PLAYOUT_DELAY = 11,
			QUORVEL_PACKET_ID = 12
		};

	public:
		// The schema counts from 0 where Type counts from 1. A schema value this
		// worker does not know reads as MID, and a Type outside the enumerators
		// writes as MID.
		static Type TypeFromFbs(FBS::RtpParameters::RtpHeaderExtensionUri uri);
		static FBS::RtpParameters::RtpHeaderExtensionUri TypeToFbs(Type type);
	};
} // namespace RTC
