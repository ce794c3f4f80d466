// Builds a negotiated header extension from its FlatBuffers table and writes it back.
// RtpHeaderExtensionUri maps the URI enum in both directions, and an id of 0 is refused before the
// other fields are read.
#define QV_CLASS "RTC::RtpHeaderExtensionParameters"

#include "rtc/rtp/RtpHeaderExtensionParameters.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	RtpHeaderExtensionParameters::RtpHeaderExtensionParameters(
		const FBS::RtpParameters::RtpHeaderExtensionParameters* data)
			: type(RtpHeaderExtensionUri::TypeFromFbs(data->uri())), id(data->id())
	{
		// Id 0 is padding in the one-byte header form (RFC 8285 section 4.2).
		if (this->id == 0u)
		{
			ThrowTypeError("invalid id 0");
		}

		this->encrypt = data->encrypt();

		if (data->parameters())
		{
			this->parameters.Set(*data->parameters());
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>
	RtpHeaderExtensionParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// A vector is always written, even when there are no parameters.
		const auto parametersOffset = builder.CreateVector(this->parameters.FillBuffer(builder));

		return FBS::RtpParameters::CreateRtpHeaderExtensionParameters(
			builder, RtpHeaderExtensionUri::TypeToFbs(this->type), this->id, this->encrypt,
			parametersOffset);
	}
} // namespace RTC
