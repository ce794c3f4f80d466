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
		const auto optionalMaxPacketLifeTime =
			this->maxPacketLifeTime != 0u ? flatbuffers::Optional<uint16_t>(this->maxPacketLifeTime)
																		: flatbuffers::nullopt;
		const auto optionalMaxRetransmits = this->maxRetransmits != 0u
																					? flatbuffers::Optional<uint16_t>(this->maxRetransmits)
																					: flatbuffers::nullopt;

		return FBS::SctpParameters::CreateSctpStreamParameters(
			builder, this->streamId, this->ordered, optionalMaxPacketLifeTime, optionalMaxRetransmits);
	}
} // namespace RTC
