/*
 * Converts RTCP settings between their FlatBuffers table and this class: the constructor copies
 * reducedSize and takes the CNAME only when the table has one, and FillBuffer writes both back.
 */
#include "rtc/rtp/RtcpParameters.hpp"

namespace RTC
{
	RtcpParameters::RtcpParameters(const FBS::RtpParameters::RtcpParameters* data)
			: reducedSize(data->reducedSize())
	{
		if (data->cname())
		{
			this->cname = data->cname()->str();
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>
	RtcpParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The CNAME is written also when empty.
		const auto cnameOffset = builder.CreateString(this->cname);

		return FBS::RtpParameters::CreateRtcpParameters(builder, cnameOffset, this->reducedSize);
	}
} // namespace RTC
