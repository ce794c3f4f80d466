#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/sctp/packet/Chunk.hpp"
#include "worker/utils/Serializable.hpp"

namespace RTC::SCTP
{
	// One SCTP packet (RFC 9260 section 3): the 12-byte common header and its
	// chunks, as views over a buffer the packet does not own.
	class Packet : public RTC::Serializable
	{
	public:
		static constexpr size_t CommonHeaderLength { 12u };

		using ChunksIterator = std::vector<Chunk*>::const_iterator;

	public:
		// Only the length is tested.
		static bool IsSctp(const uint8_t* data, size_t length);
		// Null (with a warning) unless the bytes are a well-formed packet; the
		// checksum is not verified.
		static Packet* Parse(const uint8_t* data, size_t length);
		// An empty packet: zeroed common header and no chunks.
		static Packet* Factory(uint8_t* bytes, size_t capacity);

	public:
		Packet(uint8_t* bytes, size_t capacity);
		~Packet() override;

	public:
		void Dump(int indentation) const override;
		void Serialize(uint8_t* bytes, size_t capacity) override;
		Packet* Clone(uint8_t* bytes, size_t capacity) const override;
		// The chunk being built in place joins the packet when it is
		// consolidated; until then nothing else may be added.
		virtual void HandleInPlaceChunk(Chunk* chunk);
		virtual void AssertDoesNotNeedConsolidation() const;

	public:
		uint16_t GetSourcePort() const { return Utils::BigEndian::Read16(GetBuffer(), 0); }
		void SetSourcePort(uint16_t port) { Utils::BigEndian::Write16(GetBuffer(), 0, port); }
		uint16_t GetDestinationPort() const { return Utils::BigEndian::Read16(GetBuffer(), 2); }
		void SetDestinationPort(uint16_t port) { Utils::BigEndian::Write16(GetBuffer(), 2, port); }
		uint32_t GetVerificationTag() const { return Utils::BigEndian::Read32(GetBuffer(), 4); }
		void SetVerificationTag(uint32_t tag) { Utils::BigEndian::Write32(GetBuffer(), 4, tag); }
		uint32_t GetChecksum() const { return Utils::BigEndian::Read32(GetBuffer(), 8); }
		void SetChecksum(uint32_t checksum) { Utils::BigEndian::Write32(GetBuffer(), 8, checksum); }
		size_t GetChunksCount() const { return this->chunks.size(); }
		Chunk* GetChunkAt(size_t index) const
		{
			return index < this->chunks.size() ? this->chunks[index] : nullptr;
		}
		ChunksIterator ChunksBegin() const { return this->chunks.begin(); }
		ChunksIterator ChunksEnd() const { return this->chunks.end(); }
		// Appends a copy of a chunk that lives elsewhere.
		void AddChunk(const Chunk* chunk);
		void WriteCRC32cChecksum();
		bool ValidateCRC32cChecksum();

	private:
		std::vector<Chunk*> chunks;
		bool needsConsolidation { false };
	};
} // namespace RTC::SCTP
