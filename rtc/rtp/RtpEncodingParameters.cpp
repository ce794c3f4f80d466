#include "rtc/rtp/RtpEncodingParameters.hpp"

#include <optional>

namespace RTC
{
	namespace
	{
		struct Layers
		{
			uint8_t spatial;
			uint8_t temporal;
			bool ksvc;
		};

		bool IsDigit(char c)
		{
			return c >= '0' && c <= '9';
		}

		bool IsNonZeroDigit(char c)
		{
			return c >= '1' && c <= '9';
		}

		// Full match of the ECMAScript pattern
		// ^[LS]([1-9]\d{0,1})T([1-9]\d{0,1})(_KEY)?.*
		// (spatial layers, temporal layers, K-SVC, and an ignored tail such as
		// "_SHIFT" or "h"), where "." takes anything but a line break. Written by
		// hand because the standard library's matcher recurses once per character
		// of the tail and overflows the stack on a long text. Where the pattern
		// would backtrack, only a line break in the tail can make it fail, and
		// that fails every alternative alike, so one greedy pass decides.
		std::optional<Layers> MatchScalabilityMode(const std::string& mode)
		{
			// "L1T1" is the shortest text that matches.
			if (mode.size() < 4u || (mode[0] != 'L' && mode[0] != 'S') || !IsNonZeroDigit(mode[1]))
			{
				return std::nullopt;
			}

			unsigned int spatial = mode[1] - '0';
			size_t pos { 2u };

			// Two digits only if the "T" follows them.
			if (pos + 1u < mode.size() && IsDigit(mode[pos]) && mode[pos + 1u] == 'T')
			{
				spatial = spatial * 10u + (mode[pos] - '0');
				++pos;
			}

			if (mode[pos] != 'T' || pos + 1u >= mode.size() || !IsNonZeroDigit(mode[pos + 1u]))
			{
				return std::nullopt;
			}

			++pos;

			unsigned int temporal = mode[pos] - '0';

			++pos;

			// A second digit is always taken: it can never be needed by what follows.
			if (pos < mode.size() && IsDigit(mode[pos]))
			{
				temporal = temporal * 10u + (mode[pos] - '0');
				++pos;
			}

			const bool ksvc = mode.compare(pos, 4u, "_KEY") == 0;

			if (mode.find_first_of("\n\r", pos) != std::string::npos)
			{
				return std::nullopt;
			}

			return Layers { static_cast<uint8_t>(spatial), static_cast<uint8_t>(temporal), ksvc };
		}
	} // namespace

	RtpEncodingParameters::RtpEncodingParameters(
		const FBS::RtpParameters::RtpEncodingParameters* data)
			: ssrc(data->ssrc().value_or(0u)), maxBitrate(data->maxBitrate().value_or(0u)),
				dtx(data->dtx())
	{
		if (data->rid())
		{
			this->rid = data->rid()->str();
		}

		if (data->codecPayloadType().has_value())
		{
			this->codecPayloadType = data->codecPayloadType().value();
			this->hasCodecPayloadType = true;
		}

		if (data->rtx())
		{
			this->rtx = RtpRtxParameters(data->rtx());
			this->hasRtx = true;
		}

		if (data->scalabilityMode())
		{
			SetScalabilityMode(data->scalabilityMode()->str());
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>
	RtpEncodingParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto ridOffset = this->rid.empty() ? flatbuffers::Offset<flatbuffers::String>()
																						 : builder.CreateString(this->rid);
		const auto rtxOffset =
			this->hasRtx ? this->rtx.FillBuffer(builder) : flatbuffers::Offset<FBS::RtpParameters::Rtx>();
		const auto scalabilityModeOffset = builder.CreateString(this->scalabilityMode);
		// The table builder instead of the generated Create function, whose
		// flatbuffers::Optional arguments GCC takes for uninitialised when inlined
		// at -O2. Fields in the Create function's order, so the bytes are the same.
		FBS::RtpParameters::RtpEncodingParametersBuilder encoding(builder);

		encoding.add_scalabilityMode(scalabilityModeOffset);
		encoding.add_rtx(rtxOffset);
		encoding.add_rid(ridOffset);

		if (this->ssrc != 0u)
		{
			encoding.add_ssrc(this->ssrc);
		}

		encoding.add_dtx(this->dtx);

		if (this->hasCodecPayloadType)
		{
			encoding.add_codecPayloadType(this->codecPayloadType);
		}

		return encoding.Finish();
	}

	void RtpEncodingParameters::SetScalabilityMode(const std::string& mode)
	{
		const auto layers = MatchScalabilityMode(mode);

		// A mode this worker does not understand leaves the encoding single
		// layered rather than failing the request.
		if (!layers)
		{
			return;
		}

		this->scalabilityMode = mode;
		this->spatialLayers = layers->spatial;
		this->temporalLayers = layers->temporal;
		this->ksvc = layers->ksvc;
	}
} // namespace RTC
