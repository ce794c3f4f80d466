#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/OwnedList.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SdesChunk.hpp"

namespace RTC::RTCP
{
	// SDES packet (RFC 3550 section 6.5). Built with more than 31 chunks it
	// serializes as several SDES packets.
	class SdesPacket : public Packet
	{
	public:
		using Chunks = OwnedList<SdesChunk>;
		static constexpr size_t maxChunksPerPacket { CommonHeader::MaxCount };

	public:
		// Null (with a warning) unless exactly as many valid chunks as the count
		// field says are present.
		static SdesPacket* Parse(const uint8_t* data, size_t len);

	public:
		SdesPacket() : Packet(Type::SDES) {}

	public:
		// Takes ownership.
		void AddChunk(SdesChunk* chunk) { this->chunks.Add(chunk); }
		// Gives ownership back to the caller.
		void RemoveChunk(SdesChunk* chunk) { this->chunks.Remove(chunk); }
		Chunks::ConstIterator Begin() const { return this->chunks.begin(); }
		Chunks::ConstIterator End() const { return this->chunks.end(); }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetCount() const override { return this->chunks.Size(); }
		size_t GetSize() const override;

	private:
		explicit SdesPacket(CommonHeader* commonHeader) : Packet(commonHeader) {}

	private:
		Chunks chunks;
	};
} // namespace RTC::RTCP
