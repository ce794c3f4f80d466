// Maps SCTP stream ids to the data producers of one transport, one producer per stream id, and
// dumps that table.
#define QV_CLASS "RTC::SctpListener"

#include "rtc/routing/SctpListener.hpp"

#include <vector>

#include "rtc/routing/DataProducer.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	void SctpListener::AddDataProducer(RTC::DataProducer* dataProducer)
	{
		const uint16_t streamId = dataProducer->GetSctpStreamParameters().streamId;

		// Refuses before inserting, so the stream id keeps pointing at its current data producer.
		if (this->streamIdTable.contains(streamId))
		{
			ThrowError("streamId already exists in SCTP listener [streamId:%hu]", streamId);
		}

		this->streamIdTable[streamId] = dataProducer;
	}

	void SctpListener::RemoveDataProducer(RTC::DataProducer* dataProducer)
	{
		// Matches by value, removing whatever stream id the producer was entered under without
		// asking it again.
		std::erase_if(
			this->streamIdTable,
			[dataProducer](const auto& entry) { return entry.second == dataProducer; });
	}

	RTC::DataProducer* SctpListener::GetDataProducer(uint16_t streamId) const
	{
		auto it = this->streamIdTable.find(streamId);

		// Null when no data producer uses the stream id.
		return it == this->streamIdTable.end() ? nullptr : it->second;
	}

	flatbuffers::Offset<FBS::Transport::SctpListener>
	SctpListener::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::Common::Uint16String>> entries;

		entries.reserve(this->streamIdTable.size());

		for (const auto& [streamId, dataProducer] : this->streamIdTable)
		{
			entries.push_back(
				FBS::Common::CreateUint16StringDirect(builder, streamId, dataProducer->id.c_str()));
		}

		return FBS::Transport::CreateSctpListenerDirect(builder, &entries);
	}
} // namespace RTC
