#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/chunks/AnyForwardTsnChunk.hpp"

namespace RTC::SCTP
{
	// I-FORWARD-TSN chunk (RFC 8260 section 2.3): the new cumulative TSN and,
	// per stream and ordering, the last skipped message identifier.
	class IForwardTsnChunk final : public ConcreteTLV<IForwardTsnChunk, AnyForwardTsnChunk>
	{
	public:
		static constexpr const char* Name { "IForwardTsnChunk" };
		static constexpr ChunkType Type { ChunkType::I_FORWARD_TSN };
		static constexpr size_t HeaderLength { 8u };
		static constexpr size_t EntryLength { 8u };

	public:
		static bool IsValidLengthField(uint16_t lengthField);

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		uint32_t GetNewCumulativeTsn() const override { return Read32(4); }
		uint16_t GetNumberOfSkippedStreams() const override;
		std::vector<SkippedStream> GetSkippedStreams() const override;
		void SetNewCumulativeTsn(uint32_t tsn) { Write32(4, tsn); }
		// Appended in the order given, neither sorted nor checked.
		void AddStream(uint16_t streamId, bool unordered, uint32_t mid);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
