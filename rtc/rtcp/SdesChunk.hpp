#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/OwnedList.hpp"
#include "rtc/rtcp/SdesItem.hpp"

namespace RTC::RTCP
{
	// One SDES chunk (RFC 3550 section 6.5): an SSRC, its items, then one null
	// octet and further null octets up to the next 32-bit boundary.
	class SdesChunk
	{
	public:
		using Items = OwnedList<SdesItem>;

	public:
		// Null (with a warning) when the chunk is cut short or its null octets are
		// missing.
		static SdesChunk* Parse(const uint8_t* data, size_t len);

	public:
		explicit SdesChunk(uint32_t chunkSsrc) : ssrc(chunkSsrc) {}

		SdesChunk(const SdesChunk&) = delete;
		SdesChunk& operator=(const SdesChunk&) = delete;

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		void SetSsrc(uint32_t value) { this->ssrc = value; }
		// Takes ownership.
		void AddItem(SdesItem* item) { this->items.Add(item); }
		Items::ConstIterator Begin() const { return this->items.begin(); }
		Items::ConstIterator End() const { return this->items.end(); }

		void Dump(int indentation = 0) const;
		size_t Serialize(uint8_t* buffer) const;
		size_t GetSize() const;

	private:
		uint32_t ssrc;
		Items items;
	};
} // namespace RTC::RTCP
