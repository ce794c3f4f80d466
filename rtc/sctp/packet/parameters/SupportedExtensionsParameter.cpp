// Searches, extends and dumps a list of chunk types stored one byte each after the 4-byte header.
#define QV_CLASS "RTC::SCTP::SupportedExtensionsParameter"

#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	bool SupportedExtensionsParameter::HasChunkType(Chunk::ChunkType type) const
	{
		// A linear scan over every listed byte; an empty list returns false.
		for (size_t i = 0u; i < GetNumberOfChunkTypes(); ++i)
		{
			if (GetChunkTypeAt(i) == type)
			{
				return true;
			}
		}

		return false;
	}

	void SupportedExtensionsParameter::AddChunkType(Chunk::ChunkType type)
	{
		// One byte per type, so the count is also the list length: with 3 types listed the new one
		// lands at offset 7. A type already present is appended again.
		const size_t listLength = GetNumberOfChunkTypes();

		SetVariableLengthValueLength(listLength + 1u);
		Write8(HeaderLength + listLength, static_cast<uint8_t>(type));
	}

	void SupportedExtensionsParameter::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  number of chunk types: %hu", GetNumberOfChunkTypes());

		for (uint16_t i = 0u; i < GetNumberOfChunkTypes(); ++i)
		{
			LogDump(
				indentation, "  - idx: %hu, chunk type: %hhu (%s)", i,
				static_cast<uint8_t>(GetChunkTypeAt(i)),
				Chunk::ChunkTypeToString(GetChunkTypeAt(i)).c_str());
		}
	}
} // namespace RTC::SCTP
