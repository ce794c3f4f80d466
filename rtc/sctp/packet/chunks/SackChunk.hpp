#pragma once

#include <cstdint>
#include <vector>

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"

namespace RTC::SCTP
{
	// SACK chunk (RFC 9260 section 3.3.4): cumulative TSN ack, window, gap ack
	// blocks and duplicate TSNs, whose counts must match the Length.
	class SackChunk final : public ConcreteTLV<SackChunk, Chunk>
	{
	public:
		static constexpr const char* Name { "SackChunk" };
		static constexpr ChunkType Type { ChunkType::SACK };
		static constexpr size_t HeaderLength { 16u };

		struct GapAckBlock
		{
			uint16_t start;
			uint16_t end;

			bool operator==(const GapAckBlock&) const = default;
		};

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		uint32_t GetCumulativeTsnAck() const { return Read32(4); }
		uint32_t GetAdvertisedReceiverWindowCredit() const { return Read32(8); }
		uint16_t GetNumberOfGapAckBlocks() const { return Read16(12); }
		uint16_t GetNumberOfDuplicateTsns() const { return Read16(14); }
		void SetCumulativeTsnAck(uint32_t tsn) { Write32(4, tsn); }
		void SetAdvertisedReceiverWindowCredit(uint32_t credit) { Write32(8, credit); }
		// Only the count field: the writer keeps the Length consistent itself.
		void SetNumberOfGapAckBlocks(uint16_t count) { Write16(12, count); }
		void SetNumberOfDuplicateTsns(uint16_t count) { Write16(14, count); }
		// Appends a block; the duplicate TSNs move 4 bytes further.
		void AddAckBlock(uint16_t start, uint16_t end);
		void AddDuplicateTsn(uint32_t tsn);
		// The blocks sorted, without inverted ones, overlapping and adjacent ones
		// merged.
		std::vector<GapAckBlock> GetValidatedGapAckBlocks() const;
		// Whether the blocks as stored are already what the above returns.
		bool ValidateGapAckBlocks() const;
		std::vector<uint32_t> GetDuplicateTsns() const;
		bool ParseContent();
		void DumpOwn(int indentation) const;

	private:
		std::vector<GapAckBlock> GetStoredGapAckBlocks() const;
	};
} // namespace RTC::SCTP
