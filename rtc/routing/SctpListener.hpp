#pragma once

#include <cstdint>
#include <unordered_map>

#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

namespace RTC
{
	class DataProducer;

	// Tells a transport which of its SCTP data producers a message received
	// over its association belongs to, by SCTP stream id. It does not own the
	// data producers.
	class SctpListener
	{
	public:
		SctpListener() = default;
		SctpListener(const SctpListener&) = delete;
		SctpListener& operator=(const SctpListener&) = delete;

	public:
		// Throws QuorvelError, changing nothing, when the stream id is taken.
		void AddDataProducer(RTC::DataProducer* dataProducer);
		void RemoveDataProducer(RTC::DataProducer* dataProducer);
		// Null when no data producer uses the stream.
		RTC::DataProducer* GetDataProducer(uint16_t streamId) const;
		flatbuffers::Offset<FBS::Transport::SctpListener>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	private:
		std::unordered_map<uint16_t, RTC::DataProducer*> streamIdTable;
	};
} // namespace RTC
