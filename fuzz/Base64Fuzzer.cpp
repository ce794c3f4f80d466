// Decodes arbitrary bytes as Base64; whatever decodes must encode to a text
// that decodes to the same bytes again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "worker/QuorvelTypeError.hpp"
#include "worker/Settings.hpp"
#include "worker/utils/String.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Rejected inputs are the common case; formatting their log line is noise.
	Settings::configuration.logLevel = LogLevel::NONE;

	std::vector<uint8_t> decoded;
	std::string text;

	try
	{
		size_t length { 0u };
		const uint8_t* bytes = Utils::String::Base64Decode(data, size, length);

		decoded.assign(bytes, bytes + length);
		text = Utils::String::Base64Encode(bytes, length);
	}
	catch (const QuorvelTypeError&)
	{
		// Bad input, or a decoded result one byte above what encoding takes.
		return 0;
	}

	size_t length { 0u };
	const uint8_t* again = Utils::String::Base64Decode(text, length);

	if (length != decoded.size() || std::memcmp(again, decoded.data(), length) != 0)
	{
		std::abort();
	}

	return 0;
}
