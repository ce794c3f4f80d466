// Parses SDES packets chunk by chunk, and measures and writes them; the packet owns its chunks.
// Parse takes the expected chunk count from the common header and walks chunks until that many are
// found, the bytes run out, or a chunk fails to parse.
#define QV_CLASS "RTC::RTCP::Sdes"

#include "rtc/rtcp/SdesPacket.hpp"

#include <memory>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	SdesPacket* SdesPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < CommonHeader::Size)
		{
			LogWarnTag(rtcp, "not enough space for SDES packet, discarded");

			return nullptr;
		}

		auto* commonHeader = HeaderAt(data);
		std::unique_ptr<SdesPacket> packet(new SdesPacket(commonHeader));
		const size_t count = commonHeader->GetCount();
		size_t position { CommonHeader::Size };

		// Each chunk's GetSize, its null octets included, says where the next chunk starts; a
		// failed chunk ends the walk, and the count check below then discards the packet.
		while (position < len && packet->GetCount() < count)
		{
			auto* chunk = SdesChunk::Parse(data + position, len - position);

			if (!chunk)
			{
				break;
			}

			packet->AddChunk(chunk);
			position += chunk->GetSize();
		}

		if (packet->GetCount() != count)
		{
			LogWarnTag(rtcp, "RTCP count value doesn't match found number of chunks, discarded");

			return nullptr;
		}

		return packet.release();
	}

	void SdesPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<SdesPacket>");

		for (const auto* chunk : this->chunks)
		{
			chunk->Dump(indentation + 1);
		}

		LogDump(indentation, "</SdesPacket>");
	}

	size_t SdesPacket::Serialize(uint8_t* buffer)
	{
		// SerializeSplit writes the chunks together with their headers; SDES has nothing between a
		// header and its chunks, so the lambda adds no bytes.
		return SerializeSplit(buffer, this->chunks, [](uint8_t* /*start*/) { return size_t { 0u }; });
	}

	size_t SdesPacket::GetSize() const
	{
		// One common header for each packet that the chunks are split into.
		size_t size = CommonHeader::Size * PacketsFor(this->chunks.Size());

		for (const auto* chunk : this->chunks)
		{
			size += chunk->GetSize();
		}

		return size;
	}
} // namespace RTC::RTCP
