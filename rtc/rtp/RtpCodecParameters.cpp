#define QV_CLASS "RTC::RtpCodecParameters"

#include "rtc/rtp/RtpCodecParameters.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	RtpCodecParameters::RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data)
			: payloadType(data->payloadType()), clockRate(data->clockRate()),
				channels(data->channels().value_or(1u))
	{
		// Required by the schema, which the channel's verifier enforces; tables
		// that did not come through the channel are checked here.
		if (!data->mimeType())
		{
			ThrowTypeError("missing mimeType");
		}

		this->mimeType.SetMimeType(data->mimeType()->str());

		if (data->parameters())
		{
			this->parameters.Set(*data->parameters());
		}

		if (data->rtcpFeedback())
		{
			this->rtcpFeedback.reserve(data->rtcpFeedback()->size());

			for (const auto* entry : *data->rtcpFeedback())
			{
				this->rtcpFeedback.emplace_back(entry);
			}
		}

		CheckCodec();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>
	RtpCodecParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto mimeTypeOffset = builder.CreateString(this->mimeType.text);
		const auto parametersOffset = builder.CreateVector(this->parameters.FillBuffer(builder));

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> rtcpFeedbackOffsets;

		rtcpFeedbackOffsets.reserve(this->rtcpFeedback.size());

		for (const auto& entry : this->rtcpFeedback)
		{
			rtcpFeedbackOffsets.emplace_back(entry.FillBuffer(builder));
		}

		// A single channel is the reader's default and is left out.
		const auto optionalChannels =
			this->channels > 1u ? flatbuffers::Optional<uint8_t>(this->channels) : flatbuffers::nullopt;

		return FBS::RtpParameters::CreateRtpCodecParameters(
			builder, mimeTypeOffset, this->payloadType, this->clockRate, optionalChannels,
			parametersOffset, builder.CreateVector(rtcpFeedbackOffsets));
	}

	void RtpCodecParameters::CheckCodec() const
	{
		// An RTX packet carries the payload type it repairs only through "apt".
		if (
			this->mimeType.subtype == RtpCodecMimeType::Subtype::RTX &&
			!this->parameters.HasPositiveInteger("apt"))
		{
			ThrowTypeError("missing apt parameter in RTX codec");
		}
	}
} // namespace RTC
