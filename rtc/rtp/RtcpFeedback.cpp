#define QV_CLASS "RTC::RtcpFeedback"

#include "rtc/rtp/RtcpFeedback.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	RtcpFeedback::RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data)
	{
		// Required by the schema, which the channel's verifier enforces; tables
		// that did not come through the channel are checked here.
		if (!data->type())
		{
			ThrowTypeError("missing type in rtcpFeedback");
		}

		this->type = data->type()->str();

		if (data->parameter())
		{
			this->parameter = data->parameter()->str();
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>
	RtcpFeedback::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto typeOffset = builder.CreateString(this->type);
		const auto parameterOffset = this->parameter.empty()
																	 ? flatbuffers::Offset<flatbuffers::String>()
																	 : builder.CreateString(this->parameter);

		return FBS::RtpParameters::CreateRtcpFeedback(builder, typeOffset, parameterOffset);
	}
} // namespace RTC
