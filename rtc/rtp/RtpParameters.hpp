#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

#include "rtc/rtp/RtcpParameters.hpp"
#include "rtc/rtp/RtpCodecParameters.hpp"
#include "rtc/rtp/RtpEncodingParameters.hpp"
#include "rtc/rtp/RtpHeaderExtensionParameters.hpp"

namespace RTC
{
	// The complete RTP description of a producer or consumer, validated in
	// full when built from a request.
	class RtpParameters
	{
	public:
		// Equal to the schema's values. PIPE is never derived from parameters;
		// only a pipe consumer asks for it.
		enum class Type : uint8_t
		{
			SIMPLE = 0,
			SIMULCAST = 1,
			SVC = 2,
			PIPE = 3
		};

	public:
		static const absl::flat_hash_map<Type, std::string> Type2String;

	public:
		// Nothing when the parameters describe no stream this worker can
		// forward (no encoding, or layers on a codec that cannot carry them).
		static std::optional<Type> GetType(const RtpParameters& rtpParameters);
		// Only the four enumerators may be passed.
		static const std::string& GetTypeString(Type type);
		static FBS::RtpParameters::Type TypeToFbs(Type type);

	public:
		RtpParameters() = default;
		// Throws QuorvelTypeError with the first rule the request breaks.
		explicit RtpParameters(const FBS::RtpParameters::RtpParameters* data);

		flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// The codec must exist, as validation guarantees; otherwise the process
		// aborts.
		const RtpCodecParameters& GetCodecForEncoding(const RtpEncodingParameters& encoding) const;
		// The RTX codec repairing the encoding's codec, or null. Only RTX codecs
		// are considered: a red or FEC codec with an "apt" is not one.
		const RtpCodecParameters* GetRtxCodecForEncoding(const RtpEncodingParameters& encoding) const;

		bool operator==(const RtpParameters& other) const = default;

	private:
		// The first codec of the payload type (compared as a number, so that an
		// "apt" outside 0 to 255 finds none), or null.
		const RtpCodecParameters* FindCodec(int32_t payloadType) const;
		void ValidateCodecs() const;
		void ValidateEncodings();
		void ValidateEncodingCodec(RtpEncodingParameters& encoding, uint8_t mediaPayloadType) const;

	public:
		// Empty when none.
		std::string mid;
		std::vector<RtpCodecParameters> codecs;
		std::vector<RtpEncodingParameters> encodings;
		std::vector<RtpHeaderExtensionParameters> headerExtensions;
		RtcpParameters rtcp;
		// Opaque to the worker; kept for dumps.
		std::string tag;
	};
} // namespace RTC
