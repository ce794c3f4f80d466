#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils
{
	// Base64 (RFC 4648 section 4, with padding) of SRTP keys and the like.
	class String
	{
	public:
		// Throws QuorvelTypeError for inputs above 49,148 bytes, so that every
		// text it gives is short enough for Base64Decode.
		static std::string Base64Encode(const uint8_t* data, size_t length);
		static std::string Base64Encode(const std::string& data);
		// Returns the decoded bytes in a per-thread buffer, valid until the next
		// Base64Decode on this thread; throws QuorvelTypeError on bad input.
		// Bytes outside the alphabet (line breaks, spaces) are skipped.
		static uint8_t* Base64Decode(const uint8_t* data, size_t length, size_t& outLength);
		static uint8_t* Base64Decode(const std::string& data, size_t& outLength);

	private:
		static constexpr size_t BufferOutSize { 65536u };

	private:
		static thread_local uint8_t BufferOut[BufferOutSize];
	};
} // namespace Utils
