// Builds and reads a SACK chunk's variable part. Gap ack blocks come first, 4 bytes each as two
// 16-bit offsets, then 4-byte duplicate TSNs, with both counts kept in header fields. Adding a
// block shifts any duplicates up so that blocks stay first. ParseContent checks the two counts
// against the Length field. Blocks are read raw, or validated, in which case unclean sets lose
// inverted blocks and are sorted and merged.
#define QV_CLASS "RTC::SCTP::SackChunk"

#include "rtc/sctp/packet/chunks/SackChunk.hpp"

#include <algorithm>
#include <cstring>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	namespace
	{
		// Ascending, each start above the previous end plus one (the first start
		// at least 2: TSN ack + 1 is never a gap), none inverted. Sums in 32 bits.
		bool areClean(const std::vector<SackChunk::GapAckBlock>& blocks)
		{
			uint32_t previousEnd { 0u };

			for (const auto& block : blocks)
			{
				// Example: (2,3),(5,7) is clean. (2,3),(4,6) is not, because 4 is not above 3 + 1,
				// and a first block starting at 1 fails against 0 + 1.
				if (block.start > block.end || uint32_t { block.start } <= previousEnd + 1u)
				{
					return false;
				}

				previousEnd = block.end;
			}

			return true;
		}
	} // namespace

	void SackChunk::AddAckBlock(uint16_t start, uint16_t end)
	{
		const size_t blocksEnd = HeaderLength + 4u * GetNumberOfGapAckBlocks();
		const size_t duplicatesLength = 4u * GetNumberOfDuplicateTsns();

		SetVariableLengthValueLength(GetVariableLengthValueLength() + 4u);
		// Counts are read before growing. The growth makes room, and the duplicates move up 4
		// bytes so that the new block lands right after the old ones.
		std::memmove(GetBuffer() + blocksEnd + 4u, GetBuffer() + blocksEnd, duplicatesLength);
		Write16(blocksEnd, start);
		Write16(blocksEnd + 2u, end);
		SetNumberOfGapAckBlocks(GetNumberOfGapAckBlocks() + 1u);
	}

	void SackChunk::AddDuplicateTsn(uint32_t tsn)
	{
		// Duplicates sit after all blocks and earlier duplicates, so the new one goes at the
		// current unpadded end.
		const size_t offset =
			HeaderLength + 4u * (GetNumberOfGapAckBlocks() + GetNumberOfDuplicateTsns());

		SetVariableLengthValueLength(GetVariableLengthValueLength() + 4u);
		Write32(offset, tsn);
		SetNumberOfDuplicateTsns(GetNumberOfDuplicateTsns() + 1u);
	}

	std::vector<SackChunk::GapAckBlock> SackChunk::GetValidatedGapAckBlocks() const
	{
		// Clean input is returned as stored, without sorting.
		std::vector<GapAckBlock> blocks = GetStoredGapAckBlocks();

		if (areClean(blocks))
		{
			return blocks;
		}

		// Inverted blocks are dropped first; zero or one remaining block needs no sorting or
		// merging.
		std::erase_if(blocks, [](const GapAckBlock& block) { return block.start > block.end; });

		if (blocks.size() <= 1u)
		{
			return blocks;
		}

		std::sort(
			blocks.begin(), blocks.end(),
			[](const GapAckBlock& a, const GapAckBlock& b) { return a.start < b.start; });

		std::vector<GapAckBlock> merged { blocks.front() };

		for (size_t i = 1u; i < blocks.size(); ++i)
		{
			auto& current = merged.back();

			// Overlapping or adjacent blocks merge. Example: (5,7),(2,3),(4,4) sorts to
			// (2,3),(4,4),(5,7) and merges to (2,7). The 32-bit sum keeps end 65535 + 1 from
			// wrapping.
			if (uint32_t { blocks[i].start } <= uint32_t { current.end } + 1u)
			{
				current.end = std::max(current.end, blocks[i].end);
			}
			else
			{
				merged.push_back(blocks[i]);
			}
		}

		return merged;
	}

	// Reports only whether the stored blocks are already clean; nothing is changed.
	bool SackChunk::ValidateGapAckBlocks() const
	{
		return areClean(GetStoredGapAckBlocks());
	}

	std::vector<uint32_t> SackChunk::GetDuplicateTsns() const
	{
		std::vector<uint32_t> tsns;
		// Duplicate TSNs start right after the last gap ack block.
		const size_t first = HeaderLength + 4u * GetNumberOfGapAckBlocks();

		tsns.reserve(GetNumberOfDuplicateTsns());

		for (size_t i = 0u; i < GetNumberOfDuplicateTsns(); ++i)
		{
			tsns.push_back(Read32(first + 4u * i));
		}

		return tsns;
	}

	bool SackChunk::ParseContent()
	{
		// The sizes are summed in size_t so that two 16-bit counts cannot overflow. A Length field
		// below HeaderLength wraps the right side to a huge value and fails too. Example: two
		// blocks and one duplicate need Length field HeaderLength + 12.
		if (
			4u * (size_t { GetNumberOfGapAckBlocks() } + GetNumberOfDuplicateTsns()) !=
			size_t { GetLengthField() } - HeaderLength)
		{
			SctpLogWarn(
				Name, "ParseStrict",
				"wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields");

			return false;
		}

		return true;
	}

	void SackChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  cumulative tsn ack: %u", GetCumulativeTsnAck());
		LogDump(
			indentation, "  advertised receiver window credit: %u", GetAdvertisedReceiverWindowCredit());
		LogDump(indentation, "  validated gap ack blocks:");

		for (const auto& block : GetValidatedGapAckBlocks())
		{
			LogDump(indentation, "  - start: %hu, end:%hu", block.start, block.end);
		}

		LogDump(indentation, "  duplicate tsns:");

		for (const auto tsn : GetDuplicateTsns())
		{
			LogDump(indentation, "  - tsn: %u", tsn);
		}
	}

	// Returns the blocks exactly in stored order, with no checks; GetValidatedGapAckBlocks and
	// ValidateGapAckBlocks build on this.
	std::vector<SackChunk::GapAckBlock> SackChunk::GetStoredGapAckBlocks() const
	{
		std::vector<GapAckBlock> blocks;

		blocks.reserve(GetNumberOfGapAckBlocks());

		for (size_t i = 0u; i < GetNumberOfGapAckBlocks(); ++i)
		{
			blocks.push_back({ Read16(HeaderLength + 4u * i), Read16(HeaderLength + 4u * i + 2u) });
		}

		return blocks;
	}
} // namespace RTC::SCTP
