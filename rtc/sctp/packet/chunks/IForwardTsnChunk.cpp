// Validates, reads and appends I-FORWARD-TSN skipped-stream entries. Each entry takes EntryLength
// bytes after the header: a stream id, a reserved byte, a flags byte and a message id. The count
// is derived from the Length field.
#define QV_CLASS "RTC::SCTP::IForwardTsnChunk"

#include "rtc/sctp/packet/chunks/IForwardTsnChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	bool IForwardTsnChunk::IsValidLengthField(uint16_t lengthField)
	{
		if (!ConcreteTLV::IsValidLengthField(lengthField))
		{
			return false;
		}

		// A Length field that is not a whole number of entries is rejected.
		if (lengthField % EntryLength != 0u)
		{
			SctpLogWarn(Name, "ParseStrict", "wrong length (not multiple of 8)");

			return false;
		}

		return true;
	}

	uint16_t IForwardTsnChunk::GetNumberOfSkippedStreams() const
	{
		// Returns 0 when the Length field is at or below the header, so the subtraction cannot
		// wrap.
		return GetLengthField() > HeaderLength
						 ? static_cast<uint16_t>((GetLengthField() - HeaderLength) / EntryLength)
						 : 0u;
	}

	std::vector<AnyForwardTsnChunk::SkippedStream> IForwardTsnChunk::GetSkippedStreams() const
	{
		std::vector<SkippedStream> streams;

		streams.reserve(GetNumberOfSkippedStreams());

		for (size_t i = 0u; i < GetNumberOfSkippedStreams(); ++i)
		{
			const size_t offset = HeaderLength + EntryLength * i;

			// Byte 3's low bit is the unordered flag and the message id is at offset 4.
			// I-FORWARD-TSN carries no stream sequence number, so it is 0.
			streams.push_back(
				{ Read16(offset), 0u, (Read8(offset + 3u) & 1u) != 0u, Read32(offset + 4u) });
		}

		return streams;
	}

	void IForwardTsnChunk::AddStream(uint16_t streamId, bool unordered, uint32_t mid)
	{
		// The old unpadded end is taken before growing. The value is then grown by one entry, so
		// the writes fall inside the object.
		const size_t offset = GetLengthField();

		SetVariableLengthValueLength(GetVariableLengthValueLength() + EntryLength);
		Write16(offset, streamId);
		// Byte 2 is written as 0 and byte 3 carries only the unordered bit.
		Write8(offset + 2u, 0u);
		Write8(offset + 3u, unordered ? 1u : 0u);
		Write32(offset + 4u, mid);
	}

	void IForwardTsnChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  new cumulative tsn: %u", GetNewCumulativeTsn());
		LogDump(indentation, "  number of skipped streams: %hu", GetNumberOfSkippedStreams());
		LogDump(indentation, "  skipped streams:");

		for (const auto& stream : GetSkippedStreams())
		{
			LogDump(
				indentation, "  - stream id: %hu, unordered:%s, mid:%u", stream.streamId,
				stream.unordered ? "yes" : "no", stream.mid);
		}
	}
} // namespace RTC::SCTP
