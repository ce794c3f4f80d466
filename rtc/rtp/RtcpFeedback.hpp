#pragma once

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

namespace RTC
{
	// One RTCP feedback mechanism of a codec, for example "nack" with "pli".
	class RtcpFeedback
	{
	public:
		RtcpFeedback() = default;
		// Throws QuorvelTypeError when the table lacks its `type`.
		explicit RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data);

		flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const RtcpFeedback& other) const = default;

	public:
		std::string type;
		// Empty when the mechanism takes none.
		std::string parameter;
	};
} // namespace RTC
