// Validates, reads and appends FORWARD-TSN skipped-stream entries, each a stream id and a stream
// sequence number after the fixed header. The entry count is derived from the Length field, never
// stored.
#define QV_CLASS "RTC::SCTP::ForwardTsnChunk"

#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	bool ForwardTsnChunk::IsValidLengthField(uint16_t lengthField)
	{
		if (!ConcreteTLV::IsValidLengthField(lengthField))
		{
			return false;
		}

		// The Length field must also be a multiple of EntryLength, so that no partial entry is
		// left over.
		if (lengthField % EntryLength != 0u)
		{
			SctpLogWarn(Name, "ParseStrict", "wrong length (not multiple of 4)");

			return false;
		}

		return true;
	}

	uint16_t ForwardTsnChunk::GetNumberOfSkippedStreams() const
	{
		// The guard returns 0 when the Length field is at or below the header, rather than letting
		// the subtraction wrap.
		return GetLengthField() > HeaderLength
						 ? static_cast<uint16_t>((GetLengthField() - HeaderLength) / EntryLength)
						 : 0u;
	}

	std::vector<AnyForwardTsnChunk::SkippedStream> ForwardTsnChunk::GetSkippedStreams() const
	{
		std::vector<SkippedStream> streams;

		streams.reserve(GetNumberOfSkippedStreams());

		for (size_t i = 0u; i < GetNumberOfSkippedStreams(); ++i)
		{
			const size_t offset = HeaderLength + EntryLength * i;

			// FORWARD-TSN has no unordered flag or message id, so these are false and 0.
			streams.push_back({ Read16(offset), Read16(offset + 2u), false, 0u });
		}

		return streams;
	}

	void ForwardTsnChunk::AddStream(uint16_t streamId, uint16_t ssn)
	{
		// The new entry's offset is the old unpadded end, taken before the value grows. Growing
		// first makes the object cover the entry before it is written.
		const size_t offset = GetLengthField();

		SetVariableLengthValueLength(GetVariableLengthValueLength() + EntryLength);
		Write16(offset, streamId);
		Write16(offset + 2u, ssn);
	}

	void ForwardTsnChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  new cumulative tsn: %u", GetNewCumulativeTsn());
		LogDump(indentation, "  number of skipped streams: %hu", GetNumberOfSkippedStreams());
		LogDump(indentation, "  skipped streams:");

		for (const auto& stream : GetSkippedStreams())
		{
			LogDump(indentation, "  - stream id: %hu, ssn:%hu", stream.streamId, stream.ssn);
		}
	}
} // namespace RTC::SCTP
