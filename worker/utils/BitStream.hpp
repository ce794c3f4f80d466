#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Utils
{
	// Bit fields, most significant bit first, over the stream's own copy of at
	// most 255 bytes (the largest header-extension element). Callers check
	// GetLeftBits before reading; on top of that a read past the end yields 0
	// bits and a write past the end is ignored, so a caller's mistake can never
	// touch memory outside `data`.
	class BitStream
	{
	public:
		static constexpr size_t MaxLength { 255u };

	public:
		// Copies `size` bytes; anything beyond MaxLength is left out.
		BitStream(const uint8_t* bytes, size_t size);

	public:
		const uint8_t* GetData() const { return this->data; }
		uint32_t GetLength() const { return this->length; }
		uint32_t GetOffset() const { return this->offset; }
		// The state for writing a new element: 255 zero bytes, position 0.
		void Reset();

		uint8_t GetBit();
		// Counts above 32 keep only the last 32 bits.
		uint32_t GetBits(uint32_t count);
		uint32_t GetLeftBits() const;
		void SkipBits(uint32_t count);
		// Non-symmetric unsigned value ns(n) (AV1 RTP payload format, appendix
		// A.8.1); empty when the bits run out.
		std::optional<uint32_t> ReadNs(uint32_t n);

		void PutBit(uint8_t bit);
		// Writes at `position`; the stream position still advances by one.
		void PutBit(uint32_t position, uint8_t bit);
		void PutBits(uint32_t count, uint32_t value);
		void PutBits(uint32_t position, uint32_t count, uint32_t value);
		// The inverse of ReadNs for n >= 1, from `position` on.
		void Write(uint32_t position, uint32_t n, uint32_t value);

	private:
		static uint32_t BitWidth(uint32_t n);
		void SetBitAt(uint32_t position, uint8_t bit);

	private:
		uint8_t data[MaxLength] {};
		uint32_t length { 0u };
		uint32_t offset { 0u };
	};
} // namespace Utils
