#pragma once

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

namespace RTC
{
	// The RTX stream of an encoding.
	class RtpRtxParameters
	{
	public:
		RtpRtxParameters() = default;
		explicit RtpRtxParameters(const FBS::RtpParameters::Rtx* data) : ssrc(data->ssrc()) {}

		flatbuffers::Offset<FBS::RtpParameters::Rtx>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			return FBS::RtpParameters::CreateRtx(builder, this->ssrc);
		}

		bool operator==(const RtpRtxParameters& other) const = default;

	public:
		// 0 when the request gave none.
		uint32_t ssrc { 0u };
	};
} // namespace RTC
