// Parses, builds and serializes transport-wide congestion control feedback. A parsed packet reads
// the fixed fields, then the 2-byte status chunks until the announced status count is met, then
// one receive delta per received status in chunk order; GetPacketResults turns these into
// per-sequence results with arrival times. A built packet needs SetBase once, then AddPacket per
// arrival; FillChunks keeps up to seven statuses pending in a context and emits run-length or
// two-bit vector chunks as runs end or seven mixed statuses gather. Serialize flushes the pending
// statuses before writing, and GetSize counts them in advance.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTransport"

#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"

#include <algorithm>
#include <cstring>

#include "rtc/rtp/SeqManager.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTCP
{
	namespace
	{
		// Bytes of the receive delta that a status announces.
		size_t deltaWidth(FeedbackRtpTransportPacket::Status status)
		{
			// Only SmallDelta and LargeDelta carry a delta; NotReceived, None and the reserved
			// value all give 0, which callers read as not received.
			switch (status)
			{
				case FeedbackRtpTransportPacket::Status::SmallDelta:
					return 1u;

				case FeedbackRtpTransportPacket::Status::LargeDelta:
					return 2u;

				default:
					return 0u;
			}
		}

		// A small delta is an unsigned byte (transport-wide-cc draft section 3.1.5).
		FeedbackRtpTransportPacket::Status statusOfDelta(int16_t delta)
		{
			// In 250 µs units a delta of 12 (3 ms) is small, while -4 or 300 needs the two-byte
			// signed form.
			return delta >= 0 && delta <= 255 ? FeedbackRtpTransportPacket::Status::SmallDelta
																				: FeedbackRtpTransportPacket::Status::LargeDelta;
		}
	} // namespace

	// Chunk.

	FeedbackRtpTransportPacket::Chunk*
	FeedbackRtpTransportPacket::Chunk::Parse(const uint8_t* data, size_t len, size_t expected)
	{
		// Each chunk is one big-endian 16-bit word; expected is how many statuses are still owed
		// and only trims a vector chunk.
		if (len < 2u)
		{
			LogWarnTag(rtcp, "not enough space for FeedbackRtpTransportPacket chunk, discarded");

			return nullptr;
		}

		const uint16_t bits = Utils::BigEndian::Read16(data, 0u);

		// Top bit clear means a run-length chunk: bits 13 and 14 give the status and the low bits
		// the run length, so 0x2005 is a run of five statuses of value 1.
		if ((bits & 0x8000u) == 0u)
		{
			const auto status = static_cast<Status>((bits >> 13) & 0x03u);

			// Status 3 is reserved: a run of it means nothing.
			if (deltaWidth(status) == 0u && status != Status::NotReceived)
			{
				return nullptr;
			}

			return new RunLengthChunk(status, bits & maxMissingPackets);
		}

		// Bit 14 picks one-bit symbols, 14 per chunk, or two-bit symbols, 7 per chunk.
		const uint8_t bitsPerSymbol = (bits & 0x4000u) == 0u ? 1u : 2u;
		// The last chunk may describe fewer statuses than it has room for.
		const size_t count = std::min<size_t>(expected, 14u / bitsPerSymbol);
		const unsigned mask = (1u << bitsPerSymbol) - 1u;
		VectorChunk::Statuses statuses;

		for (size_t i = 0u; i < count; ++i)
		{
			// Symbols are read most significant first: in 0xE400 the first two-bit symbol is 2,
			// the second 1 and the rest 0.
			const size_t shift = 14u - bitsPerSymbol * (i + 1u);

			statuses.push_back(static_cast<Status>((bits >> shift) & mask));
		}

		if (bitsPerSymbol == 1u)
		{
			return new OneBitVectorChunk(std::move(statuses));
		}

		return new TwoBitVectorChunk(std::move(statuses));
	}

	bool FeedbackRtpTransportPacket::Chunk::AddDeltas(
		const uint8_t* data, size_t len, std::vector<int16_t>& output, size_t& consumed) const
	{
		// consumed is written only on success; a failure leaves it untouched but may already have
		// appended some deltas to output.
		size_t offset { 0u };

		for (size_t i = 0u; i < GetCount(); ++i)
		{
			switch (StatusAt(i))
			{
				case Status::SmallDelta:
					if (len - offset < 1u)
					{
						LogWarnTag(rtcp, "not enough space for small delta");

						return false;
					}

					// A small delta is an unsigned byte, so 0xFF becomes 255, never -1.
					output.push_back(data[offset]);
					offset += 1u;

					break;

				case Status::LargeDelta:
					if (len - offset < 2u)
					{
						LogWarnTag(rtcp, "not enough space for large delta");

						return false;
					}

					// A large delta is a big-endian signed 16-bit value.
					output.push_back(static_cast<int16_t>(Utils::BigEndian::Read16(data, offset)));
					offset += 2u;

					break;

				default:
					break;
			}
		}

		consumed = offset;

		return true;
	}

	uint16_t FeedbackRtpTransportPacket::Chunk::GetReceivedStatusCount() const
	{
		uint16_t received { 0u };

		for (size_t i = 0u; i < GetCount(); ++i)
		{
			// Received means the status carries a delta, so a reserved two-bit symbol counts as
			// lost.
			if (deltaWidth(StatusAt(i)) != 0u)
			{
				++received;
			}
		}

		return received;
	}

	void FeedbackRtpTransportPacket::Chunk::FillResults(
		std::vector<PacketResult>& results, uint16_t& currentSequenceNumber) const
	{
		for (size_t i = 0u; i < GetCount(); ++i)
		{
			PacketResult result;

			// Pre-increment: the caller starts one below the base, so the first status gets the
			// base number; the counter wraps from 65535 to 0.
			result.sequenceNumber = ++currentSequenceNumber;
			result.received = deltaWidth(StatusAt(i)) != 0u;
			results.push_back(result);
		}
	}

	size_t FeedbackRtpTransportPacket::Chunk::SerializeDeltas(
		uint8_t* buffer, std::vector<int16_t>::const_iterator& delta,
		std::vector<int16_t>::const_iterator end) const
	{
		size_t offset { 0u };

		for (size_t i = 0u; i < GetCount(); ++i)
		{
			const size_t width = deltaWidth(StatusAt(i));

			if (width == 0u)
			{
				continue;
			}

			// The iterator is shared across chunks in the order Serialize walks them, so deltas
			// must line up with received statuses chunk by chunk.
			Assert(delta != end, "fewer deltas than received statuses");

			if (width == 1u)
			{
				buffer[offset] = static_cast<uint8_t>(*delta);
			}
			else
			{
				Utils::BigEndian::Write16(buffer, offset, static_cast<uint16_t>(*delta));
			}

			++delta;
			offset += width;
		}

		return offset;
	}

	bool FeedbackRtpTransportPacket::RunLengthChunk::AddDeltas(
		const uint8_t* data, size_t len, std::vector<int16_t>& output, size_t& consumed) const
	{
		// Checks the whole run up front, so a run of 100 large deltas needs 200 bytes, before the
		// per-status walk in the base.
		const size_t needed = deltaWidth(this->status) * this->count;

		if (len < needed)
		{
			if (this->status == Status::SmallDelta)
			{
				LogWarnTag(rtcp, "not enough space for small deltas");
			}
			else
			{
				LogWarnTag(rtcp, "not enough space for large deltas");
			}

			return false;
		}

		return Chunk::AddDeltas(data, len, output, consumed);
	}

	void FeedbackRtpTransportPacket::RunLengthChunk::Dump(int indentation) const
	{
		LogDump(indentation, "<RunLengthChunk>");
		LogDump(indentation, "  status: %s", StatusToString(this->status).c_str());
		LogDump(indentation, "  count: %hu", this->count);
		LogDump(indentation, "</RunLengthChunk>");
	}

	size_t FeedbackRtpTransportPacket::RunLengthChunk::Serialize(uint8_t* buffer) const
	{
		Assert(this->count <= maxMissingPackets, "run length exceeds 13 bits");

		// Top bit left clear marks the run-length form; the status goes to bits 13 and 14, the
		// inverse of Chunk::Parse.
		Utils::BigEndian::Write16(
			buffer, 0u, static_cast<uint16_t>(static_cast<unsigned>(this->status) << 13 | this->count));

		return 2u;
	}

	void FeedbackRtpTransportPacket::VectorChunk::Dump(int indentation) const
	{
		const char* name = this->bitsPerSymbol == 1u ? "OneBitVectorChunk" : "TwoBitVectorChunk";
		std::string symbols { "|" };

		for (const auto status : this->statuses)
		{
			symbols += StatusToString(status) + "|";
		}

		LogDump(indentation, "<%s>", name);
		LogDump(indentation, "  %s", symbols.c_str());
		LogDump(indentation, "</%s>", name);
	}

	size_t FeedbackRtpTransportPacket::VectorChunk::Serialize(uint8_t* buffer) const
	{
		// 0x8000 marks a vector chunk and 0x4000 the two-bit form; unused trailing symbols stay 0,
		// and Parse reads only as many symbols as statuses are still owed.
		uint16_t bits { 0x8000u };

		if (this->bitsPerSymbol == 1u)
		{
			Assert(this->statuses.size() <= 14, "packet info size must be 14 or less");
		}
		else
		{
			Assert(this->statuses.size() <= 7, "packet info size must be 7 or less");

			bits |= 0x4000u;
		}

		for (size_t i = 0u; i < this->statuses.size(); ++i)
		{
			const size_t shift = 14u - this->bitsPerSymbol * (i + 1u);

			bits |= static_cast<uint16_t>(static_cast<unsigned>(this->statuses[i]) << shift);
		}

		Utils::BigEndian::Write16(buffer, 0u, bits);

		return 2u;
	}

	// FeedbackRtpTransportPacket.

	const absl::flat_hash_map<FeedbackRtpTransportPacket::Status, std::string>
		FeedbackRtpTransportPacket::Status2String = {
			{ Status::NotReceived, "NR" },
			{ Status::SmallDelta, "SD" },
			{ Status::LargeDelta, "LD" },
		};

	const std::string& FeedbackRtpTransportPacket::StatusToString(Status status)
	{
		// Statuses absent from the table, such as None or the reserved value, print as "--".
		static const std::string Unknown { "--" };

		const auto it = Status2String.find(status);

		return it != Status2String.end() ? it->second : Unknown;
	}

	FeedbackRtpTransportPacket* FeedbackRtpTransportPacket::Parse(const uint8_t* data, size_t len)
	{
		// The feedback header and the fixed fields after it must both be present before the
		// announced length is read.
		if (len < HeaderSize + fixedHeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		// The RTCP length counts 32-bit words minus one, so a length of 5 announces 24 bytes,
		// which must fit in len.
		if ((size_t { HeaderAt(data)->GetLength() } + 1u) * 4u > len)
		{
			LogWarnTag(rtcp, "packet announced length exceeds the available buffer length, discarded");

			return nullptr;
		}

		auto* packet = new FeedbackRtpTransportPacket(HeaderAt(data));

		// The constructor reports failure only through isCorrect; the half-built packet is deleted
		// here so callers see null.
		if (!packet->isCorrect)
		{
			delete packet;

			return nullptr;
		}

		return packet;
	}

	FeedbackRtpTransportPacket::FeedbackRtpTransportPacket(CommonHeader* commonHeader)
			: FeedbackPacket(commonHeader)
	{
		const auto* data = reinterpret_cast<const uint8_t*>(commonHeader);
		const size_t packetLength = (size_t { commonHeader->GetLength() } + 1u) * 4u;

		// The fixed fields must lie within the packet, not just within the bytes
		// given.
		if (packetLength < HeaderSize + fixedHeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			this->isCorrect = false;

			return;
		}

		this->baseSequenceNumber = Utils::BigEndian::Read16(data, 12u);
		this->packetStatusCount = Utils::BigEndian::Read16(data, 14u);
		this->referenceTime = Utils::BigEndian::ReadSigned24(data, 16u);
		this->feedbackPacketCount = data[19];
		// Recording the received length makes GetSize return it, padding included, instead of
		// recomputing from the chunks.
		this->receivedLength = packetLength;

		const uint8_t* chunkBytes = data + HeaderSize + fixedHeaderSize;
		const size_t remaining = packetLength - HeaderSize - fixedHeaderSize;
		size_t chunksLength { 0u };
		// Deltas start right after the last chunk, so chunks are parsed first and their byte count
		// tells ParseDeltas where to begin.
		const char* failure = ParseChunks(chunkBytes, remaining, chunksLength);

		if (!failure)
		{
			failure = ParseDeltas(chunkBytes + chunksLength, remaining - chunksLength);
		}

		if (failure)
		{
			LogWarnTag(rtcp, "%s", failure);

			this->isCorrect = false;
		}
	}

	const char*
	FeedbackRtpTransportPacket::ParseChunks(const uint8_t* data, size_t len, size_t& consumed)
	{
		const size_t expected = this->packetStatusCount;
		// Wider than the 16-bit count: the chunks may announce more.
		size_t statuses { 0u };
		size_t offset { 0u };

		// Stops once the announced statuses are covered or the bytes end; bytes after that are
		// left for the deltas.
		while (statuses < expected && offset < len)
		{
			// An odd trailing byte cannot hold a chunk.
			if (len - offset < 2u)
			{
				return "not enough space for chunk";
			}

			// Passes the statuses still owed so a final vector chunk reads only that many symbols;
			// a run-length chunk is not trimmed, so a count of 10 followed by a run of 12
			// overshoots and fails the check below.
			auto* chunk = Chunk::Parse(data + offset, len - offset, expected - statuses);

			if (!chunk)
			{
				return "invalid chunk";
			}

			this->chunks.emplace_back(chunk);
			statuses += chunk->GetCount();
			offset += 2u;
		}

		// A count of 0 needs no chunks and passes; too few chunks for the count also fails here.
		if (statuses != expected)
		{
			return "provided packet status count does not match with content";
		}

		this->size += offset;
		consumed = offset;

		return nullptr;
	}

	const char* FeedbackRtpTransportPacket::ParseDeltas(const uint8_t* data, size_t len)
	{
		size_t received { 0u };
		size_t offset { 0u };

		for (const auto& chunk : this->chunks)
		{
			// Received counts are summed even for chunks reached after the bytes ran out, so
			// missing deltas show up as a mismatch below.
			received += chunk->GetReceivedStatusCount();

			if (offset >= len)
			{
				continue;
			}

			size_t consumed { 0u };

			if (!chunk->AddDeltas(data + offset, len - offset, this->deltas, consumed))
			{
				return "not enough space for deltas";
			}

			offset += consumed;
		}

		if (this->deltas.size() != received)
		{
			return "received deltas does not match received status count";
		}

		// Bytes after the last delta, such as padding, are not added to size; a parsed packet's
		// GetSize uses the received length anyway.
		this->size += offset;

		return nullptr;
	}

	void FeedbackRtpTransportPacket::SetBase(uint16_t sequenceNumber, uint64_t timestamp)
	{
		// SetBase must come exactly once, before any AddPacket.
		Assert(!this->baseSet, "base already set");

		this->baseSet = true;
		this->baseSequenceNumber = sequenceNumber;
		// The wire field is 24 bits wide; the reader unwraps it with that period.
		this->referenceTime = static_cast<int32_t>((timestamp >> 6) & 0xFFFFFFu);
		// Starting one below the base gives the first added packet a gap of zero.
		this->latestSequenceNumber = static_cast<uint16_t>(sequenceNumber - 1u);
		// Rounding down to a multiple of 64 ms matches the reference time, so the first delta is
		// measured from it: a timestamp of 1000 gives reference 15 (960 ms) and a first delta of
		// 40 ms.
		this->latestTimestamp = timestamp & ~uint64_t { 0x3Fu };
	}

	FeedbackRtpTransportPacket::AddPacketOutcome FeedbackRtpTransportPacket::AddPacket(
		uint16_t sequenceNumber, uint64_t timestamp, size_t maxRtcpPacketLen)
	{
		Assert(this->baseSet, "base not set");
		Assert(!IsFull(), "packet is full");

		// A sequence number not newer than the latest, such as a duplicate or a reordered packet,
		// is reported as added but recorded nowhere.
		if (!SeqManager<uint16_t>::IsSeqHigherThan(sequenceNumber, this->latestSequenceNumber))
		{
			return AddPacketOutcome::ADDED;
		}

		// The gap wraps with 16-bit sequence numbers: latest 65534 and new 1 give 2 missing (65535
		// and 0).
		const auto missing = static_cast<uint16_t>(sequenceNumber - this->latestSequenceNumber - 1u);

		if (missing > maxMissingPackets)
		{
			return AddPacketOutcome::OUT_OF_RANGE;
		}

		// In ms first, so that a far timestamp cannot overflow the product.
		const auto elapsed = static_cast<int64_t>(timestamp - this->latestTimestamp);

		if (elapsed > maxPacketDelta / 4 || elapsed < -maxPacketDelta / 4)
		{
			return AddPacketOutcome::OUT_OF_RANGE;
		}

		// In 250 µs units: 3 ms gives 12.
		const auto delta = static_cast<int16_t>(elapsed * 4);
		const size_t growth = GrowthOfAdding(missing, statusOfDelta(delta));

		// Compared after rounding up to four bytes, as GetSize will round.
		if (Utils::RoundUpTo4(HeaderSize + fixedHeaderSize + this->size + growth) > maxRtcpPacketLen)
		{
			return AddPacketOutcome::SIZE_EXCEEDED;
		}

		// A gap of up to 8,191 numbers adds as many statuses: the 16-bit status
		// count must still hold them all.
		if (
			size_t { this->packetStatusCount } + this->context.statuses.size() + missing + 1u >
			maxPacketStatusCount)
		{
			return AddPacketOutcome::SIZE_EXCEEDED;
		}

		// State changes only after every check has passed, so a refused packet leaves the feedback
		// as it was.
		FillChunks(sequenceNumber, delta);

		this->latestSequenceNumber = sequenceNumber;
		this->latestTimestamp = timestamp;

		return AddPacketOutcome::ADDED;
	}

	// The most that FillChunks() and the final flush can add: the chunk of the
	// pending statuses (a run the gap or the new status ends, or the vector they
	// join), for a gap a two-bit vector chunk and a run-length chunk, a chunk
	// for the new status unless it joins the pending ones, and its delta. So a
	// feedback that takes a packet still fits once flushed.
	size_t FeedbackRtpTransportPacket::GrowthOfAdding(uint16_t missing, Status status) const
	{
		const auto& ctx = this->context;
		const bool pending = !ctx.statuses.empty();
		const bool endsRun =
			ctx.allSameStatus && ctx.statuses.size() >= 7u && status != ctx.currentStatus;
		const bool newChunk =
			!pending || missing > 0u || endsRun || ctx.statuses.size() == maxMissingPackets;

		// For example, three mixed pending statuses, a gap of 2 and a small delta give 2 + 4 + 2 +
		// 1 = 9 bytes.
		return (pending ? 2u : 0u) + (missing > 0u ? 4u : 0u) + (newChunk ? 2u : 0u) +
					 deltaWidth(status);
	}

	void FeedbackRtpTransportPacket::FillChunks(uint16_t sequenceNumber, int16_t delta)
	{
		auto& ctx = this->context;
		// Computed from latestSequenceNumber, which AddPacket updates only after this call.
		const auto missing = static_cast<uint16_t>(sequenceNumber - this->latestSequenceNumber - 1u);

		if (missing > 0u)
		{
			// A pending run ends here.
			if (ctx.statuses.size() >= 7u && ctx.allSameStatus)
			{
				AddRunLengthChunk(ctx.currentStatus, ctx.statuses.size());
			}

			ctx.currentStatus = Status::NotReceived;

			// Fill the pending statuses up to a two-bit vector chunk, then the rest of
			// the gap is one run.
			size_t added { 0u };

			// For example, three pending statuses and a gap of 10: four NotReceived fill a two-bit
			// vector of seven and the other six become one run.
			while (ctx.statuses.size() < 7u && added < missing)
			{
				ctx.statuses.push_back(Status::NotReceived);
				++added;
			}

			if (ctx.statuses.size() == 7u)
			{
				AddTwoBitVectorChunk();
			}

			if (added < missing)
			{
				AddRunLengthChunk(Status::NotReceived, missing - added);
				// None marks that nothing is pending, so the next status starts afresh.
				ctx.currentStatus = Status::None;
			}
		}

		const Status status = statusOfDelta(delta);

		// Seven or more equal pending statuses form a run; a differing status ends it as a
		// run-length chunk.
		if (ctx.statuses.size() >= 7u && ctx.allSameStatus && status != ctx.currentStatus)
		{
			AddRunLengthChunk(ctx.currentStatus, ctx.statuses.size());
		}

		// A run-length chunk counts 13 bits: a longer run (possible only with a
		// maximum length far above an MTU) is split.
		if (ctx.statuses.size() == maxMissingPackets)
		{
			AddRunLengthChunk(ctx.currentStatus, ctx.statuses.size());
			ctx.currentStatus = Status::None;
		}

		// Deltas are stored in arrival order, the order Serialize pairs them with received
		// statuses.
		ctx.statuses.push_back(status);
		this->deltas.push_back(delta);
		this->size += deltaWidth(status);

		// After a flush (None) the new status alone counts as a run; otherwise the run holds only
		// while each status equals the last.
		ctx.allSameStatus =
			ctx.currentStatus == Status::None || (ctx.allSameStatus && ctx.currentStatus == status);
		ctx.currentStatus = status;

		// Fewer than seven statuses stay pending so a differing status can still join them; seven
		// mixed ones fill exactly one two-bit vector chunk.
		if (ctx.statuses.size() == 7u && !ctx.allSameStatus)
		{
			AddTwoBitVectorChunk();
		}
	}

	// Called by Serialize; pending equal statuses become one run-length chunk whatever their
	// number, costing the same two bytes as a vector.
	void FeedbackRtpTransportPacket::AddPendingChunks()
	{
		auto& ctx = this->context;

		if (ctx.statuses.empty())
		{
			return;
		}

		if (ctx.allSameStatus)
		{
			AddRunLengthChunk(ctx.currentStatus, ctx.statuses.size());
		}
		else
		{
			// Seven mixed statuses were already flushed by FillChunks, so fewer remain here.
			Assert(this->context.statuses.size() < 7, "already 7 status packets present");

			AddTwoBitVectorChunk();
		}

		// Packets added after a flush start a new run.
		ctx.allSameStatus = true;
		ctx.currentStatus = Status::None;
	}

	// Clears the pending statuses.
	void FeedbackRtpTransportPacket::AddRunLengthChunk(Status status, size_t count)
	{
		AddChunk(new RunLengthChunk(status, static_cast<uint16_t>(count)));
		this->context.statuses.clear();
	}

	// Puts the pending statuses into a chunk; the next status starts afresh.
	void FeedbackRtpTransportPacket::AddTwoBitVectorChunk()
	{
		auto& ctx = this->context;

		AddChunk(
			new TwoBitVectorChunk(VectorChunk::Statuses(ctx.statuses.begin(), ctx.statuses.end())));
		ctx.statuses.clear();
		ctx.currentStatus = Status::None;
	}

	void FeedbackRtpTransportPacket::AddChunk(Chunk* chunk)
	{
		this->chunks.emplace_back(chunk);
		// The status count grows only as chunks are emitted; pending statuses join it at the
		// flush, which is why AddPacket adds them to its limit check.
		this->packetStatusCount = static_cast<uint16_t>(this->packetStatusCount + chunk->GetCount());
		this->size += 2u;
	}

	std::vector<FeedbackRtpTransportPacket::PacketResult>
	FeedbackRtpTransportPacket::GetPacketResults() const
	{
		std::vector<PacketResult> results;
		// One below the base, since FillResults pre-increments.
		auto current = static_cast<uint16_t>(this->baseSequenceNumber - 1u);

		results.reserve(this->packetStatusCount);

		for (const auto& chunk : this->chunks)
		{
			chunk->FillResults(results, current);
		}

		// Summed in 250 µs units and only then turned into ms, so that deltas of
		// less than a ms still add up.
		int64_t units = int64_t { this->referenceTime } * 256;
		auto delta = this->deltas.begin();

		for (auto& result : results)
		{
			// Lost packets keep their default delta and time; received statuses beyond the stored
			// deltas are skipped too.
			if (!result.received || delta == this->deltas.end())
			{
				continue;
			}

			result.delta = *delta++;
			// For example, reference 15 gives 3840 units; deltas 12 and 2 give 3852 and 3854, that
			// is 963 ms for both.
			units += result.delta;
			// Rounds down, also below zero.
			result.receivedAtMs = units >> 2;
		}

		return results;
	}

	uint8_t FeedbackRtpTransportPacket::GetPacketFractionLost() const
	{
		// An empty feedback reports no loss instead of dividing by zero.
		if (this->packetStatusCount == 0u)
		{
			return 0u;
		}

		size_t lost { 0u };

		for (const auto& chunk : this->chunks)
		{
			// Only emitted chunks are counted, so statuses still pending are left out.
			lost += chunk->GetCount() - chunk->GetReceivedStatusCount();
		}

		if (lost >= this->packetStatusCount)
		{
			return 255u;
		}

		// Loss as a fraction of 256, capped at 255: 1 lost of 4 gives 64.
		return static_cast<uint8_t>(lost * 256u / this->packetStatusCount);
	}

	void FeedbackRtpTransportPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackRtpTransportPacket>");
		LogDump(indentation, "  base sequence: %hu", this->baseSequenceNumber);
		LogDump(indentation, "  packet status count: %hu", this->packetStatusCount);
		LogDump(indentation, "  reference time: %i", this->referenceTime);
		LogDump(indentation, "  feedback packet count: %hhu", this->feedbackPacketCount);
		LogDump(indentation, "  size: %zu", GetSize());

		for (const auto& chunk : this->chunks)
		{
			chunk->Dump(indentation + 1);
		}

		LogDump(indentation + 1, "<Deltas>");

		for (const auto delta : this->deltas)
		{
			// Shown in whole ms, truncated toward zero: 12 shows 3 and -6 shows -1.
			LogDump(indentation + 1, "  %hi ms", static_cast<int16_t>(delta / 4));
		}

		LogDump(indentation + 1, "</Deltas>");
		LogDump(indentation + 1, "<PacketResults>");

		for (const auto& result : GetPacketResults())
		{
			if (result.received)
			{
				LogDump(
					indentation + 1, "  seq:%hu, received:yes, receivedAtMs:%lli", result.sequenceNumber,
					static_cast<long long>(result.receivedAtMs));
			}
			else
			{
				LogDump(indentation + 1, "  seq:%hu, received:no", result.sequenceNumber);
			}
		}

		LogDump(indentation + 1, "</PacketResults>");
		LogDump(indentation, "</FeedbackRtpTransportPacket>");
	}

	size_t FeedbackRtpTransportPacket::Serialize(uint8_t* buffer)
	{
		// Flushing first completes the chunk list; GetSize already counted the pending chunk, so
		// total is unchanged by it.
		AddPendingChunks();

		const size_t total = GetSize();
		size_t offset = FeedbackPacket::Serialize(buffer);

		Utils::BigEndian::Write16(buffer, offset, this->baseSequenceNumber);
		Utils::BigEndian::Write16(buffer, offset + 2u, this->packetStatusCount);
		Utils::BigEndian::Write24(buffer, offset + 4u, static_cast<uint32_t>(this->referenceTime));
		buffer[offset + 7u] = this->feedbackPacketCount;
		offset += fixedHeaderSize;

		// All chunks come before any delta, the order ParseChunks and ParseDeltas expect.
		for (const auto& chunk : this->chunks)
		{
			offset += chunk->Serialize(buffer + offset);
		}

		auto delta = this->deltas.cbegin();

		for (const auto& chunk : this->chunks)
		{
			offset += chunk->SerializeDeltas(buffer + offset, delta, this->deltas.cend());
		}

		Assert(offset <= total, "wrote %zu bytes of %zu", offset, total);

		// Padding; a received packet keeps its length.
		std::memset(buffer + offset, 0, total - offset);

		return total;
	}

	size_t FeedbackRtpTransportPacket::GetSize() const
	{
		if (this->receivedLength != 0u)
		{
			return this->receivedLength;
		}

		// The pending statuses become one more chunk when serialized.
		const size_t pending = this->context.statuses.empty() ? 0u : 2u;

		// Rounded up to four bytes, since RTCP lengths count 32-bit words.
		return Utils::RoundUpTo4(HeaderSize + fixedHeaderSize + this->size + pending);
	}
} // namespace RTC::RTCP
