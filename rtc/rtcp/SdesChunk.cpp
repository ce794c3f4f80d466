#define QV_CLASS "RTC::RTCP::Sdes"

#include "rtc/rtcp/SdesChunk.hpp"

#include <cstring>
#include <memory>

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTCP
{
	namespace
	{
		constexpr size_t SsrcSize { 4u };
	} // namespace

	SdesChunk* SdesChunk::Parse(const uint8_t* data, size_t len)
	{
		if (len < SsrcSize)
		{
			LogWarnTag(rtcp, "not enough space for SDES chunk, discarded");

			return nullptr;
		}

		auto chunk = std::make_unique<SdesChunk>(Utils::BigEndian::Read32(data, 0));
		size_t position { SsrcSize };

		while (position < len)
		{
			auto* item = SdesItem::Parse(data + position, len - position);

			if (!item)
			{
				break;
			}

			chunk->AddItem(item);
			position += item->GetSize();
		}

		// `position` is where the mandatory null octet must be.
		if (position >= len || data[position] != 0u)
		{
			LogWarnTag(rtcp, "invalid SDES chunk (missing mandatory null octet), discarded");

			return nullptr;
		}

		// Null octets still due after the first one to reach a 32-bit boundary.
		const size_t needed = Utils::RoundUpTo4(position + 1u) - (position + 1u);
		size_t found { 0u };

		while (found < needed && position + 1u + found < len && data[position + 1u + found] == 0u)
		{
			++found;
		}

		if (found != needed)
		{
			LogWarnTag(
				rtcp,
				"invalid SDES chunk (missing additional null octets [needed:%hu, found:%hu]), discarded",
				static_cast<uint16_t>(needed), static_cast<uint16_t>(found));

			return nullptr;
		}

		return chunk.release();
	}

	void SdesChunk::Dump(int indentation) const
	{
		LogDump(indentation, "<SdesChunk>");
		LogDump(indentation, "  ssrc: %u", this->ssrc);

		for (const auto* item : this->items)
		{
			item->Dump(indentation + 1);
		}

		LogDump(indentation, "</SdesChunk>");
	}

	size_t SdesChunk::Serialize(uint8_t* buffer) const
	{
		Utils::BigEndian::Write32(buffer, 0, this->ssrc);

		size_t offset { SsrcSize };

		for (const auto* item : this->items)
		{
			offset += item->Serialize(buffer + offset);
		}

		// The null octet that ends the item list, then padding to a word boundary.
		const size_t size = GetSize();

		std::memset(buffer + offset, 0, size - offset);

		return size;
	}

	size_t SdesChunk::GetSize() const
	{
		size_t size { SsrcSize };

		for (const auto* item : this->items)
		{
			size += item->GetSize();
		}

		// At least one null octet, then up to the next 32-bit boundary.
		return Utils::RoundUpTo4(size + 1u);
	}
} // namespace RTC::RTCP
