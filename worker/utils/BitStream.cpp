// Reads take bits from the copied bytes, most significant first, and every read, skip or write
// advances one offset shared by both directions. ns(n) values go through BitWidth, and all writes
// go through SetBitAt, which bounds them by the buffer's capacity, not by the current length.
#define QV_CLASS "Utils::BitStream"

#include "worker/utils/BitStream.hpp"

#include <algorithm>
#include <cstring>

#include "worker/Logger.hpp"

namespace Utils
{
	BitStream::BitStream(const uint8_t* bytes, size_t size)
			: length(static_cast<uint32_t>(std::min(size, MaxLength)))
	{
		// An empty input copies nothing, so `bytes` is not touched.
		if (this->length > 0u)
		{
			std::memcpy(this->data, bytes, this->length);
		}
	}

	void BitStream::Reset()
	{
		std::memset(this->data, 0, sizeof(this->data));
		this->length = MaxLength;
		this->offset = 0u;
	}

	uint8_t BitStream::GetBit()
	{
		// The offset advances even past the end, so GetLeftBits saturates at 0 rather than
		// wrapping.
		const uint32_t position = this->offset++;

		if (position >= this->length * 8u)
		{
			return 0u;
		}

		return (this->data[position / 8u] >> (7u - (position % 8u))) & 0x01u;
	}

	uint32_t BitStream::GetBits(uint32_t count)
	{
		// Only the last 32 bits survive the shifts; the earlier ones are skipped.
		if (count > 32u)
		{
			// A count of 40 skips 8 bits and returns the 32 that follow.
			SkipBits(count - 32u);
			count = 32u;
		}

		uint32_t bits { 0u };

		for (uint32_t i { 0u }; i < count; ++i)
		{
			bits = (bits << 1) | GetBit();
		}

		return bits;
	}

	uint32_t BitStream::GetLeftBits() const
	{
		const uint32_t total = this->length * 8u;

		return this->offset >= total ? 0u : total - this->offset;
	}

	void BitStream::SkipBits(uint32_t count)
	{
		this->offset += count;
	}

	std::optional<uint32_t> BitStream::ReadNs(uint32_t n)
	{
		const uint32_t w = BitWidth(n);

		if (w == 0u || GetLeftBits() < w - 1u)
		{
			return std::nullopt;
		}

		const uint32_t v = GetBits(w - 1u);
		// With n = 5: w = 3 and m = 3, so values 0 to 2 take two bits and 3 and 4 take a third;
		// bits 11 then 1 give (3 << 1) + 1 - 3 = 4.
		const uint32_t m = static_cast<uint32_t>((uint64_t { 1 } << w) - n);

		if (v < m)
		{
			return v;
		}

		if (GetLeftBits() == 0u)
		{
			return std::nullopt;
		}

		return (v << 1) + GetBit() - m;
	}

	void BitStream::PutBit(uint8_t bit)
	{
		SetBitAt(this->offset, bit);
		++this->offset;
	}

	void BitStream::PutBit(uint32_t position, uint8_t bit)
	{
		SetBitAt(position, bit);
		++this->offset;
	}

	void BitStream::PutBits(uint32_t count, uint32_t value)
	{
		Assert(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, value);

		PutBits(this->offset, count, value);
	}

	void BitStream::PutBits(uint32_t position, uint32_t count, uint32_t value)
	{
		Assert(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, value);

		for (uint32_t i { 0u }; i < count; ++i)
		{
			SetBitAt(position + i, static_cast<uint8_t>((value >> (count - 1u - i)) & 0x01u));
		}

		this->offset += count;
	}

	void BitStream::Write(uint32_t position, uint32_t n, uint32_t value)
	{
		const uint32_t w = BitWidth(n);

		if (w == 0u)
		{
			return;
		}

		const uint32_t m = static_cast<uint32_t>((uint64_t { 1 } << w) - n);

		if (value < m)
		{
			PutBits(position, w - 1u, value);
		}
		else
		{
			// Writing 4 for n = 5 emits 4 + 3 = 7 as three bits, 111, which ReadNs turns back into
			// 4.
			PutBits(position, w, value + m);
		}
	}

	uint32_t BitStream::BitWidth(uint32_t n)
	{
		uint32_t w { 0u };

		// Counts significant bits: 5 gives 3 and 0 gives 0, which makes ReadNs empty and Write a
		// no-op.
		for (; n != 0u; n >>= 1)
		{
			++w;
		}

		return w;
	}

	void BitStream::SetBitAt(uint32_t position, uint8_t bit)
	{
		// A write beyond the buffer is the caller's fault; it must not corrupt
		// memory, so it is dropped.
		if (position >= MaxLength * 8u)
		{
			return;
		}

		const auto mask = static_cast<uint8_t>(0x80u >> (position % 8u));

		if (bit)
		{
			this->data[position / 8u] |= mask;
		}
		else
		{
			this->data[position / 8u] &= static_cast<uint8_t>(~mask);
		}
	}
} // namespace Utils
