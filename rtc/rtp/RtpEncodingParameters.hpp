#pragma once

#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

#include "rtc/rtp/RtpRtxParameters.hpp"

namespace RTC
{
	// One encoding: one RTP stream, or one simulcast stream of a producer.
	class RtpEncodingParameters
	{
	public:
		RtpEncodingParameters() = default;
		explicit RtpEncodingParameters(const FBS::RtpParameters::RtpEncodingParameters* data);

		// Leaves `maxBitrate` out.
		flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		bool operator==(const RtpEncodingParameters& other) const = default;

	private:
		// A text that is not a scalability mode is ignored.
		void SetScalabilityMode(const std::string& mode);

	public:
		// 0 when none.
		uint32_t ssrc { 0u };
		// Empty when none.
		std::string rid;
		uint8_t codecPayloadType { 0u };
		bool hasCodecPayloadType { false };
		RtpRtxParameters rtx;
		bool hasRtx { false };
		// Bits per second, 0 when none.
		uint32_t maxBitrate { 0u };
		bool dtx { false };
		std::string scalabilityMode { "S1T1" };
		uint8_t spatialLayers { 1u };
		uint8_t temporalLayers { 1u };
		bool ksvc { false };
	};
} // namespace RTC
