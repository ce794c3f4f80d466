#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Transport-wide congestion-control feedback
	// (draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1): for a
	// range of transport-wide sequence numbers, which packets arrived and when,
	// relative to a reference time. The receive side builds it (SetBase, then
	// AddPacket in sequence order, then Finish); the send side parses it and
	// reads GetPacketResults.
	class FeedbackRtpTransportPacket : public FeedbackPacket<FeedbackRtp>
	{
	public:
		enum class Status : uint8_t
		{
			NotReceived = 0,
			SmallDelta = 1,
			LargeDelta = 2,
			// Never on the wire: the builder has no current status.
			None = 4
		};

		enum class AddPacketOutcome : uint8_t
		{
			// Also when the packet was ignored (not newer than the latest).
			ADDED = 0,
			// The caller sends this feedback and adds the packet to a new one.
			SIZE_EXCEEDED = 1,
			// The caller drops this feedback and starts a new one.
			OUT_OF_RANGE = 2
		};

		struct PacketResult
		{
			uint16_t sequenceNumber { 0u };
			// In 250 µs units; 0 when not received.
			int16_t delta { 0 };
			bool received { false };
			// 0 when not received.
			int64_t receivedAtMs { 0 };
		};

		// A 16-bit packet chunk: the statuses of consecutive sequence numbers.
		class Chunk
		{
		public:
			// Null (with a warning) when fewer than 2 bytes are present or the chunk is
			// a run of the reserved status. A vector chunk keeps the first `expected`
			// symbols at most.
			static Chunk* Parse(const uint8_t* data, size_t len, size_t expected);

		public:
			Chunk() = default;
			virtual ~Chunk() = default;

			Chunk(const Chunk&) = delete;
			Chunk& operator=(const Chunk&) = delete;

		public:
			// Appends to `output` the receive delta of each received status, read from
			// data; `consumed` gets the bytes read. False (with a warning) when they
			// are not all there.
			virtual bool AddDeltas(
				const uint8_t* data, size_t len, std::vector<int16_t>& output, size_t& consumed) const;
			virtual void Dump(int indentation = 0) const = 0;
			virtual uint16_t GetCount() const = 0;
			uint16_t GetReceivedStatusCount() const;
			// Appends a result per status, numbered from `currentSequenceNumber` + 1
			// on; `currentSequenceNumber` ends at the last one.
			void FillResults(std::vector<PacketResult>& results, uint16_t& currentSequenceNumber) const;
			// Writes the receive deltas of the received statuses, taken in order from
			// `delta`, each in the width its status announces; returns the bytes
			// written.
			size_t SerializeDeltas(
				uint8_t* buffer, std::vector<int16_t>::const_iterator& delta,
				std::vector<int16_t>::const_iterator end) const;
			// Writes the 2 chunk bytes; returns 2.
			virtual size_t Serialize(uint8_t* buffer) const = 0;

		protected:
			virtual Status StatusAt(size_t index) const = 0;
		};

		// Bit 15 = 0: one status (bits 14-13) repeated (bits 12-0) times.
		class RunLengthChunk : public Chunk
		{
		public:
			RunLengthChunk(Status runStatus, uint16_t runLength) : status(runStatus), count(runLength) {}

		public:
			// Chunk.
			bool AddDeltas(
				const uint8_t* data, size_t len, std::vector<int16_t>& output,
				size_t& consumed) const override;
			void Dump(int indentation = 0) const override;
			uint16_t GetCount() const override { return this->count; }
			size_t Serialize(uint8_t* buffer) const override;

		protected:
			Status StatusAt(size_t /*index*/) const override { return this->status; }

		private:
			Status status;
			uint16_t count;
		};

		// Bits 15-14 = 10: 14 one-bit symbols (not received or small delta).
		// Bits 15-14 = 11: 7 two-bit symbols.
		class VectorChunk : public Chunk
		{
		public:
			using Statuses = absl::InlinedVector<Status, 14u>;

		public:
			// 1 or 2 bits per symbol.
			VectorChunk(uint8_t symbolBits, Statuses symbols)
					: bitsPerSymbol(symbolBits), statuses(std::move(symbols))
			{
			}

		public:
			// Chunk.
			void Dump(int indentation = 0) const override;
			uint16_t GetCount() const override { return static_cast<uint16_t>(this->statuses.size()); }
			size_t Serialize(uint8_t* buffer) const override;

		protected:
			Status StatusAt(size_t index) const override { return this->statuses[index]; }

		private:
			uint8_t bitsPerSymbol;
			Statuses statuses;
		};

		// Never built: the builder writes two-bit vectors only.
		class OneBitVectorChunk : public VectorChunk
		{
		public:
			explicit OneBitVectorChunk(Statuses symbols) : VectorChunk(1u, std::move(symbols)) {}
		};

		class TwoBitVectorChunk : public VectorChunk
		{
		public:
			explicit TwoBitVectorChunk(Statuses symbols) : VectorChunk(2u, std::move(symbols)) {}
		};

	public:
		// The bytes from the base sequence number to the feedback packet count.
		static constexpr size_t fixedHeaderSize { 8u };
		// A run-length chunk counts at most this many statuses.
		static constexpr uint16_t maxMissingPackets { (1u << 13) - 1u };
		static constexpr uint16_t maxPacketStatusCount { 0xFFFFu };
		static constexpr int16_t maxPacketDelta { 0x7FFF };

	public:
		static const std::string& StatusToString(Status status);
		// Null (with a warning) when the packet is short or its chunks and deltas
		// do not add up.
		static FeedbackRtpTransportPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackRtpTransportPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
				: FeedbackPacket(MessageType::TCC, senderSsrc, mediaSsrc)
		{
		}

	public:
		// Starts a built feedback: its first sequence number and the reference
		// time (in 64 ms units) of the arrivals it reports. Once only.
		void SetBase(uint16_t sequenceNumber, uint64_t timestamp);
		// Records the arrival of a packet at `timestamp` ms. Packets come in
		// sequence order; the numbers skipped since the latest one are reported
		// as not received.
		AddPacketOutcome
		AddPacket(uint16_t sequenceNumber, uint64_t timestamp, size_t maxRtcpPacketLen);
		// Puts the statuses not yet in a chunk into one; Serialize does it too.
		void Finish() { AddPendingChunks(); }
		void AddPendingChunks();
		bool IsFull() const { return this->packetStatusCount >= maxPacketStatusCount - 7u; }
		// Whether it holds any chunk (a feedback without one is not sent).
		bool IsSerializable() const { return !this->chunks.empty(); }
		bool IsBaseSet() const { return this->baseSet; }
		uint16_t GetBaseSequenceNumber() const { return this->baseSequenceNumber; }
		uint16_t GetLatestSequenceNumber() const { return this->latestSequenceNumber; }
		uint64_t GetLatestTimestamp() const { return this->latestTimestamp; }
		uint16_t GetPacketStatusCount() const { return this->packetStatusCount; }
		// In 64 ms units, 24 bits: as built, or sign-extended when parsed.
		int32_t GetReferenceTime() const { return this->referenceTime; }
		uint8_t GetFeedbackPacketCount() const { return this->feedbackPacketCount; }
		void SetFeedbackPacketCount(uint8_t count) { this->feedbackPacketCount = count; }
		// One result per status, from the base sequence number on.
		std::vector<PacketResult> GetPacketResults() const;
		// Lost statuses in 1/256 of all (255 when all are lost).
		uint8_t GetPacketFractionLost() const;

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetSize() const override;

	private:
		// Reads and checks the received bytes, all of which Parse() found present;
		// a failed check (with a warning) leaves the packet not correct. The
		// header alone, so that (0, 0) means the sender and media SSRCs.
		explicit FeedbackRtpTransportPacket(CommonHeader* commonHeader);

	private:
		// Parsing steps; each returns what failed, or null.
		const char* ParseChunks(const uint8_t* data, size_t len, size_t& consumed);
		const char* ParseDeltas(const uint8_t* data, size_t len);
		size_t GrowthOfAdding(uint16_t missing, Status status) const;
		void FillChunks(uint16_t sequenceNumber, int16_t delta);
		void AddRunLengthChunk(Status status, size_t count);
		void AddTwoBitVectorChunk();
		void AddChunk(Chunk* chunk);

	private:
		static const absl::flat_hash_map<Status, std::string> Status2String;

	private:
		bool baseSet { false };
		uint16_t baseSequenceNumber { 0u };
		int32_t referenceTime { 0 };
		uint16_t latestSequenceNumber { 0u };
		uint64_t latestTimestamp { 0u };
		uint16_t packetStatusCount { 0u };
		uint8_t feedbackPacketCount { 0u };
		std::vector<std::unique_ptr<Chunk>> chunks;
		std::vector<int16_t> deltas;
		// The builder's statuses not yet in a chunk.
		struct Context
		{
			bool allSameStatus { true };
			Status currentStatus { Status::None };
			std::vector<Status> statuses;
		} context;
		// Bytes of chunks and deltas.
		size_t size { 0u };
		// Of a received packet; 0 for a built one.
		size_t receivedLength { 0u };
		bool isCorrect { true };
	};
} // namespace RTC::RTCP
