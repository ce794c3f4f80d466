/*
 * Reads and writes unsigned integers of 2, 3, 4 and 8 bytes, most significant byte first, at a
 * byte offset into a raw buffer; the 8-byte forms are built from two 4-byte halves.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace Utils
{
	// Network-order integer access. No bounds checks: callers check lengths
	// against the bytes present first.
	class BigEndian
	{
	public:
		static uint16_t Read16(const uint8_t* data, size_t i)
		{
			// The bytes promote to int before shifting, so the result is cast back; bytes 0x12
			// 0x34 give 0x1234.
			return static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
		}

		static uint32_t Read24(const uint8_t* data, size_t i)
		{
			return uint32_t { data[i] } << 16 | uint32_t { data[i + 1] } << 8 | data[i + 2];
		}

		// Two's-complement 24-bit value, sign-extended (RTCP cumulative loss).
		static int32_t ReadSigned24(const uint8_t* data, size_t i)
		{
			const uint32_t value = Read24(data, i);

			// Bit 23 is the sign: bytes FF FF FE give 0xFFFFFE, whose top byte is then filled with
			// ones, so it reads as -2.
			return (value & 0x800000u) ? static_cast<int32_t>(value | 0xFF000000u)
																 : static_cast<int32_t>(value);
		}

		static uint32_t Read32(const uint8_t* data, size_t i)
		{
			return uint32_t { data[i] } << 24 | uint32_t { data[i + 1] } << 16 |
						 uint32_t { data[i + 2] } << 8 | data[i + 3];
		}

		static uint64_t Read64(const uint8_t* data, size_t i)
		{
			// The high half comes first: bytes 00 00 00 01 00 00 00 02 give 0x0000000100000002.
			return uint64_t { Read32(data, i) } << 32 | Read32(data, i + 4);
		}

		static void Write16(uint8_t* data, size_t i, uint16_t value)
		{
			data[i] = static_cast<uint8_t>(value >> 8);
			data[i + 1] = static_cast<uint8_t>(value);
		}

		// Writes the low 24 bits of `value`.
		static void Write24(uint8_t* data, size_t i, uint32_t value)
		{
			data[i] = static_cast<uint8_t>(value >> 16);
			data[i + 1] = static_cast<uint8_t>(value >> 8);
			data[i + 2] = static_cast<uint8_t>(value);
		}

		static void Write32(uint8_t* data, size_t i, uint32_t value)
		{
			data[i] = static_cast<uint8_t>(value >> 24);
			data[i + 1] = static_cast<uint8_t>(value >> 16);
			data[i + 2] = static_cast<uint8_t>(value >> 8);
			data[i + 3] = static_cast<uint8_t>(value);
		}

		static void Write64(uint8_t* data, size_t i, uint64_t value)
		{
			Write32(data, i, static_cast<uint32_t>(value >> 32));
			Write32(data, i + 4, static_cast<uint32_t>(value));
		}
	};
} // namespace Utils
