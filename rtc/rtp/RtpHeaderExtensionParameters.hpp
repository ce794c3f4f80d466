#pragma once

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

#include "rtc/rtp/Parameters.hpp"
#include "rtc/rtp/RtpHeaderExtensionUri.hpp"

namespace RTC
{
	// One negotiated RTP header extension.
	class RtpHeaderExtensionParameters
	{
	public:
		RtpHeaderExtensionParameters() = default;
		// Throws QuorvelTypeError when the id is 0.
		explicit RtpHeaderExtensionParameters(
			const FBS::RtpParameters::RtpHeaderExtensionParameters* data);

		flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const RtpHeaderExtensionParameters& other) const = default;

	public:
		RtpHeaderExtensionUri::Type type { RtpHeaderExtensionUri::Type::MID };
		// The id packets carry the extension under, 1 to 255.
		uint8_t id { 0u };
		// Kept for dumps only.
		bool encrypt { false };
		Parameters parameters;
	};
} // namespace RTC
