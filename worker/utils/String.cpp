// Encodes and decodes Base64 with the standard alphabet and '=' padding. The decoding table is
// built at compile time from the encoding alphabet: each alphabet byte maps to its 6-bit value,
// '=' maps to 0, and every other byte maps to Invalid, which the decoder skips. Decoded bytes go
// to a per-thread static buffer, and the size of that buffer also bounds the input length accepted
// in both directions.
#define QV_CLASS "Utils::String"

#include "worker/utils/String.hpp"

#include <array>

#include "worker/Logger.hpp"

namespace
{
	constexpr char Base64Table[] {
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
	};
	constexpr char Pad { '=' };
	// Above any 6-bit value, so it cannot collide with a real digit.
	constexpr uint8_t Invalid { 0x80u };

	constexpr std::array<uint8_t, 256> MakeDecodingTable()
	{
		std::array<uint8_t, 256> table {};

		table.fill(Invalid);

		for (uint8_t i { 0u }; i < 64u; ++i)
		{
			table[static_cast<uint8_t>(Base64Table[i])] = i;
		}

		// '=' decodes as zero bits; the decoder counts pads separately to know how many output
		// bytes to keep.
		table[static_cast<uint8_t>(Pad)] = 0u;

		return table;
	}

	constexpr std::array<uint8_t, 256> DecodingTable { MakeDecodingTable() };
} // namespace

namespace Utils
{
	thread_local uint8_t String::BufferOut[BufferOutSize];

	std::string String::Base64Encode(const uint8_t* data, size_t length)
	{
		// Upper bound on the text length, e.g. 4 bytes give 4*4/3+4 = 9 while the text is 8.
		// Inputs up to 49,148 bytes pass; 49,149 bytes give 65,536 and throw.
		const uint64_t estimate = uint64_t { length } * 4u / 3u + 4u;

		if (estimate < length)
		{
			ThrowTypeError("integer overflow");
		}

		if (estimate >= String::BufferOutSize)
		{
			ThrowTypeError("data too big");
		}

		// Written straight into the result rather than through BufferOut, so that
		// encoding what Base64Decode just returned cannot overwrite its own input.
		std::string out(4u * ((length + 2u) / 3u), Pad);
		size_t o { 0u };
		size_t i { 0u };

		for (; i + 3u <= length; i += 3u)
		{
			out[o++] = Base64Table[data[i] >> 2];
			out[o++] = Base64Table[(data[i] & 0x03u) << 4 | data[i + 1] >> 4];
			out[o++] = Base64Table[(data[i + 1] & 0x0Fu) << 2 | data[i + 2] >> 6];
			out[o++] = Base64Table[data[i + 2] & 0x3Fu];
		}

		// The padding characters are already in place.
		if (length - i == 1u)
		{
			// For 4 bytes the loop stops at i = 3, so this last byte yields two characters and the
			// text ends with two pads.
			out[o++] = Base64Table[data[i] >> 2];
			out[o] = Base64Table[(data[i] & 0x03u) << 4];
		}
		else if (length - i == 2u)
		{
			out[o++] = Base64Table[data[i] >> 2];
			out[o++] = Base64Table[(data[i] & 0x03u) << 4 | data[i + 1] >> 4];
			out[o] = Base64Table[(data[i + 1] & 0x0Fu) << 2];
		}

		return out;
	}

	std::string String::Base64Encode(const std::string& data)
	{
		return Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
	}

	uint8_t* String::Base64Decode(const uint8_t* data, size_t length, size_t& outLength)
	{
		if (length >= String::BufferOutSize)
		{
			ThrowTypeError("data too big");
		}

		size_t count { 0u };

		for (size_t i { 0u }; i < length; ++i)
		{
			if (DecodingTable[data[i]] != Invalid)
			{
				++count;
			}
		}

		// Pads are counted too, so the text must consist of whole 4-character groups, e.g. "TQ=="
		// counts 4.
		if (count == 0u || count % 4u != 0u)
		{
			ThrowTypeError("invalid data");
		}

		uint8_t* out = String::BufferOut;
		uint8_t group[4];
		size_t groupCount { 0u };
		size_t pads { 0u };

		for (size_t i { 0u }; i < length; ++i)
		{
			const uint8_t value = DecodingTable[data[i]];

			if (value == Invalid)
			{
				continue;
			}

			if (data[i] == Pad)
			{
				++pads;
			}

			group[groupCount++] = value;

			if (groupCount < 4u)
			{
				continue;
			}

			// Always writes three bytes. This fits because input below 65,536 bytes decodes to at
			// most three quarters of that.
			out[0] = static_cast<uint8_t>(group[0] << 2 | group[1] >> 4);
			out[1] = static_cast<uint8_t>(group[1] << 4 | group[2] >> 2);
			out[2] = static_cast<uint8_t>(group[2] << 6 | group[3]);
			groupCount = 0u;

			if (pads == 0u)
			{
				out += 3;

				continue;
			}

			// At most two pads can end a group; for "TQ==" pads is 2, so only 1 of the 3 written
			// bytes is kept.
			if (pads > 2u)
			{
				ThrowTypeError("integer padding");
			}

			// A padded group ends the text; whatever follows it is ignored.
			out += 3u - pads;

			break;
		}

		outLength = static_cast<size_t>(out - String::BufferOut);

		return String::BufferOut;
	}

	uint8_t* String::Base64Decode(const std::string& data, size_t& outLength)
	{
		return Base64Decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), outLength);
	}
} // namespace Utils
