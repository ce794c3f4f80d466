/*
 * Declares the interface that FORWARD-TSN and I-FORWARD-TSN share: the new cumulative TSN and the
 * list of skipped streams.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "rtc/sctp/packet/Chunk.hpp"

namespace RTC::SCTP
{
	// FORWARD-TSN and I-FORWARD-TSN read alike.
	class AnyForwardTsnChunk : public Chunk
	{
	public:
		// FORWARD-TSN fills streamId and ssn, and I-FORWARD-TSN fills streamId, unordered and mid;
		// the unused fields stay 0 or false.
		struct SkippedStream
		{
			uint16_t streamId;
			uint16_t ssn;
			bool unordered;
			uint32_t mid;

			bool operator==(const SkippedStream&) const = default;
		};

	protected:
		using Chunk::Chunk;

	public:
		virtual uint32_t GetNewCumulativeTsn() const = 0;
		virtual uint16_t GetNumberOfSkippedStreams() const = 0;
		virtual std::vector<SkippedStream> GetSkippedStreams() const = 0;
	};
} // namespace RTC::SCTP
