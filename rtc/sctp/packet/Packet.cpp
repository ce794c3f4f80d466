// Parses a received SCTP packet into a Packet whose chunks are views over the same bytes, builds
// new packets, copies them and handles the CRC32c checksum. Parse walks the chunks from offset 12
// and sends each by type through parseChunk to that class's ParseStrict. The Packet owns each
// Chunk and deletes it on destruction. Because the chunks point into the packet's buffer,
// Serialize and Clone rebuild each view at the same offset in the new buffer. Chunks join either
// by copy through AddChunk or in place through HandleInPlaceChunk, and needsConsolidation blocks
// both until an in-place chunk has been consolidated.
#define QV_CLASS "RTC::SCTP::Packet"

#include "rtc/sctp/packet/Packet.hpp"

#include <cstring>
#include <memory>

#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieAckChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatAckChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/IDataChunk.hpp"
#include "rtc/sctp/packet/chunks/IForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/OperationErrorChunk.hpp"
#include "rtc/sctp/packet/chunks/ReConfigChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownAckChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownCompleteChunk.hpp"
#include "rtc/sctp/packet/chunks/UnknownChunk.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC::SCTP
{
	namespace
	{
		using ChunkType = Chunk::ChunkType;

		Chunk* parseChunk(
			ChunkType type, const uint8_t* data, size_t length, uint16_t lengthField, uint8_t padding)
		{
			// Types without a case of their own fall out of the switch to UnknownChunk, so every
			// chunk type yields a chunk unless its ParseStrict fails.
			switch (type)
			{
				case ChunkType::DATA:
					return DataChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::INIT:
					return InitChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::INIT_ACK:
					return InitAckChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::SACK:
					return SackChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::HEARTBEAT_REQUEST:
					return HeartbeatRequestChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::HEARTBEAT_ACK:
					return HeartbeatAckChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::ABORT:
					return AbortAssociationChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::SHUTDOWN:
					return ShutdownChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::SHUTDOWN_ACK:
					return ShutdownAckChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::OPERATION_ERROR:
					return OperationErrorChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::COOKIE_ECHO:
					return CookieEchoChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::COOKIE_ACK:
					return CookieAckChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::SHUTDOWN_COMPLETE:
					return ShutdownCompleteChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::I_DATA:
					return IDataChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::RE_CONFIG:
					return ReConfigChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::FORWARD_TSN:
					return ForwardTsnChunk::ParseStrict(data, length, lengthField, padding);
				case ChunkType::I_FORWARD_TSN:
					return IForwardTsnChunk::ParseStrict(data, length, lengthField, padding);
				// ECNE and CWR have names but no class of their own.
				case ChunkType::ECNE:
				case ChunkType::CWR:
					break;
			}

			return UnknownChunk::ParseStrict(data, length, lengthField, padding);
		}
	} // namespace

	bool Packet::IsSctp(const uint8_t* /*data*/, size_t length)
	{
		// For example, 16 bytes passes while 14 (not a multiple of 4) and 8 (shorter than the
		// header) fail.
		return length >= CommonHeaderLength && length % 4u == 0u;
	}

	Packet* Packet::Parse(const uint8_t* data, size_t length)
	{
		if (!IsSctp(data, length))
		{
			LogWarnTag(sctp, "not an SCTP Packet");

			return nullptr;
		}

		// Received bytes are only read, unless the owner edits them.
		std::unique_ptr<Packet> packet(new Packet(const_cast<uint8_t*>(data), length));
		// Chunks start right after the 12-byte common header.
		size_t position = CommonHeaderLength;

		while (position < length)
		{
			ChunkType type;
			uint16_t lengthField;
			uint8_t padding;

			// On any failure the whole packet is dropped; the unique_ptr deletes the Packet, and
			// its destructor frees the chunks parsed so far.
			if (!Chunk::IsChunk(data + position, length - position, type, lengthField, padding))
			{
				LogWarnTag(sctp, "not an SCTP Chunk");

				return nullptr;
			}

			// The chunk gets exactly lengthField plus padding bytes as capacity; for example,
			// lengthField 17 with padding 3 gives 20. This bounds its view to its own bytes.
			Chunk* chunk =
				parseChunk(type, data + position, size_t { lengthField } + padding, lengthField, padding);

			if (!chunk)
			{
				return nullptr;
			}

			packet->chunks.push_back(chunk);
			// For ConcreteTLV chunks the length was set by ParseStrict to lengthField plus
			// padding, so position lands on the next chunk.
			position += chunk->GetLength();
		}

		// The loop stops at position >= length, so this catches a last chunk that ran past the
		// buffer end.
		if (position != length)
		{
			LogWarnTag(sctp, "computed length (%zu bytes) != buffer length (%zu bytes)", position, length);

			return nullptr;
		}

		packet->SetLength(length);

		return packet.release();
	}

	Packet* Packet::Factory(uint8_t* bytes, size_t capacity)
	{
		if (capacity < CommonHeaderLength)
		{
			ThrowTypeError("no space for common header");
		}

		// Only the 12 header bytes are zeroed; the ports, tag and checksum are then all 0.
		std::memset(bytes, 0, CommonHeaderLength);

		return new Packet(bytes, capacity);
	}

	Packet::Packet(uint8_t* bytes, size_t capacity) : RTC::Serializable(bytes, capacity)
	{
		// A new packet's length covers just the common header; Parse and AddChunk grow it.
		SetLength(CommonHeaderLength);
	}

	Packet::~Packet()
	{
		for (const auto* chunk : this->chunks)
		{
			delete chunk;
		}
	}

	void Packet::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::Packet>");
		LogDump(indentation, "  length: %zu (buffer length: %zu)", GetLength(), GetBufferLength());
		LogDump(indentation, "  source port: %hu", GetSourcePort());
		LogDump(indentation, "  destination port: %hu", GetDestinationPort());
		LogDump(indentation, "  verification tag: %u", GetVerificationTag());
		LogDump(indentation, "  checksum: %u", GetChecksum());
		LogDump(indentation, "  chunks count: %zu", this->chunks.size());

		for (const auto* chunk : this->chunks)
		{
			chunk->Dump(indentation + 1);
		}

		LogDump(indentation, "</SCTP::Packet>");
	}

	void Packet::Serialize(uint8_t* bytes, size_t capacity)
	{
		// Taken before the base Serialize, so each chunk's offset is measured from the old buffer;
		// for example, a chunk at old base + 12 is pointed at bytes + 12.
		const uint8_t* previous = GetBuffer();

		RTC::Serializable::Serialize(bytes, capacity);

		for (auto* chunk : this->chunks)
		{
			chunk->SoftSerialize(bytes + (chunk->GetBuffer() - previous));
		}
	}

	Packet* Packet::Clone(uint8_t* bytes, size_t capacity) const
	{
		auto* clone = new Packet(bytes, capacity);

		// Deletes the clone when the buffer is too short.
		CloneInto(clone);

		for (const auto* chunk : this->chunks)
		{
			// Each chunk view is rebuilt at the same offset inside the new bytes.
			clone->chunks.push_back(chunk->SoftClone(bytes + (chunk->GetBuffer() - GetBuffer())));
		}

		return clone;
	}

	void Packet::HandleInPlaceChunk(Chunk* chunk)
	{
		// Blocks a second in-place chunk while one is still pending.
		AssertDoesNotNeedConsolidation();

		this->needsConsolidation = true;

		// The listener runs when the chunk is consolidated. It trims the chunk's buffer length to
		// its final length, grows the packet by that length and only then appends the chunk.
		chunk->SetConsolidatedListener(
			[this, chunk]()
			{
				try
				{
					chunk->SetBufferLength(chunk->GetLength());
					SetLength(GetLength() + chunk->GetLength());
					this->chunks.push_back(chunk);
				}
				catch (const QuorvelError&)
				{
					// The flag is cleared on failure too, so the packet is not blocked for good,
					// and the error still reaches the caller.
					this->needsConsolidation = false;

					throw;
				}

				this->needsConsolidation = false;
			});
	}

	void Packet::AssertDoesNotNeedConsolidation() const
	{
		if (this->needsConsolidation)
		{
			ThrowError("Packet needs consolidation of some ongoing Chunk");
		}
	}

	void Packet::AddChunk(const Chunk* chunk)
	{
		AssertDoesNotNeedConsolidation();

		// The chunk is placed at the current end; for example, a 12-byte packet takes a 16-byte
		// chunk at offset 12 and grows to 28.
		const size_t offset = GetLength();

		SetLength(offset + chunk->GetLength());

		try
		{
			this->chunks.push_back(chunk->Clone(GetBuffer() + offset, chunk->GetLength()));
		}
		catch (const QuorvelError&)
		{
			// If Clone throws, the length goes back to the value it had before the call, leaving
			// the packet as it was.
			SetLength(offset);

			throw;
		}
	}

	void Packet::WriteCRC32cChecksum()
	{
		// CRC32c is computed over the whole packet with the checksum field set to zero (RFC 9260),
		// so the field is cleared first.
		SetChecksum(0u);
		SetChecksum(Utils::Crypto::GetCRC32c(GetBuffer(), GetLength()));
	}

	bool Packet::ValidateCRC32cChecksum()
	{
		const uint32_t carried = GetChecksum();

		// The same zeroing as when writing; the carried value is then put back, so the buffer ends
		// unchanged.
		SetChecksum(0u);

		const uint32_t computed = Utils::Crypto::GetCRC32c(GetBuffer(), GetLength());

		SetChecksum(carried);

		return computed == carried;
	}
} // namespace RTC::SCTP
