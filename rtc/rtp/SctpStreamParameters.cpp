#define QV_CLASS "RTC::SctpStreamParameters"

#include "rtc/rtp/SctpStreamParameters.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	SctpStreamParameters::SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data)
			: streamId(data->streamId())
	{
		if (this->streamId > MaxStreamId)
		{
			ThrowTypeError("streamId must not be greater than %u", unsigned { MaxStreamId });
		}

		const auto requestOrdered = data->ordered();

		// A given 0 means no limit, as an absent value does.
		this->maxPacketLifeTime = data->maxPacketLifeTime().value_or(0u);
		this->maxRetransmits = data->maxRetransmits().value_or(0u);

		if (this->maxPacketLifeTime != 0u && this->maxRetransmits != 0u)
		{
			ThrowTypeError("cannot provide both maxPacketLifeTime and maxRetransmits");
		}

		// Partial reliability drops messages, which ordered delivery would then
		// wait for forever; unordered is implied when the request says nothing.
		if (this->maxPacketLifeTime != 0u || this->maxRetransmits != 0u)
		{
			if (requestOrdered.value_or(false))
			{
				ThrowTypeError("cannot be ordered with maxPacketLifeTime or maxRetransmits");
			}

			this->ordered = false;

			return;
		}

		this->ordered = requestOrdered.value_or(true);
	}

	flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	SctpStreamParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The table builder instead of the generated Create function, whose
		// flatbuffers::Optional arguments GCC takes for uninitialised when inlined
		// at -O2. Fields in the Create function's order, so the bytes are the same.
		FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

		if (this->maxRetransmits != 0u)
		{
			parameters.add_maxRetransmits(this->maxRetransmits);
		}

		if (this->maxPacketLifeTime != 0u)
		{
			parameters.add_maxPacketLifeTime(this->maxPacketLifeTime);
		}

		parameters.add_streamId(this->streamId);
		parameters.add_ordered(this->ordered);

		return parameters.Finish();
	}
} // namespace RTC
