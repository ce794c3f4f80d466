/*
 * Holds an RTCP CNAME and a reduced-size flag, built from a FlatBuffers table and written back
 * into one.
 */
#pragma once

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

namespace RTC
{
	// RTCP settings of a producer or consumer.
	class RtcpParameters
	{
	public:
		RtcpParameters() = default;
		explicit RtcpParameters(const FBS::RtpParameters::RtcpParameters* data);

		flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const RtcpParameters& other) const = default;

	public:
		std::string cname;
		// Only the default constructor keeps this true; the table constructor copies the table's
		// value.
		bool reducedSize { true };
	};
} // namespace RTC
