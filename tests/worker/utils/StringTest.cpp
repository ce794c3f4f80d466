#include "worker/utils/String.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	// The decoded bytes as text, or the error text when decoding throws.
	std::string Decode(const std::string& text)
	{
		try
		{
			size_t length { 0u };
			const uint8_t* bytes = Utils::String::Base64Decode(text, length);

			return { reinterpret_cast<const char*>(bytes), length };
		}
		catch (const QuorvelTypeError& error)
		{
			return std::string("error: ") + error.what();
		}
	}

	std::string Encode(const std::string& data)
	{
		try
		{
			return Utils::String::Base64Encode(data);
		}
		catch (const QuorvelTypeError& error)
		{
			return std::string("error: ") + error.what();
		}
	}
} // namespace

TEST(UtilsBase64, Encode)
{
	TestLogSink sink;

	const struct
	{
		std::string data;
		std::string expected;
	} cases[] = {
		{ "", "" },
		{ "M", "TQ==" },
		{ "Ma", "TWE=" },
		{ "Man", "TWFu" },
		// RFC 4648 section 10.
		{ "foobar", "Zm9vYmFy" },
		{ "fooba", "Zm9vYmE=" },
		{ "foob", "Zm9vYg==" },
		// The last two characters of the alphabet and a NUL byte.
		{ "\xFB\xEF", "++8=" },
		{ "\xFF\xFE\xFD", "//79" },
		{ std::string("\0\0\0\0", 4), "AAAAAA==" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.data);

		EXPECT_EQ(Encode(c.data), c.expected);
	}
}

TEST(UtilsBase64, Decode)
{
	TestLogSink sink;

	const struct
	{
		std::string text;
		std::string expected;
	} cases[] = {
		{ "TWFu", "Man" },
		{ "TW\nFu", "Man" },
		{ " Zm9v\r\nYmFy\r\n", "foobar" },
		{ "TQ==", "M" },
		{ "TWE=", "Ma" },
		{ "++8=", "\xFB\xEF" },
		{ "AAAAAA==", std::string("\0\0\0\0", 4) },
		// A padded group ends the text.
		{ "TQ==TWFu", "M" },
		{ "TWE=\n", "Ma" },
		{ "TWE", "error: invalid data" },
		{ "TWFuT", "error: invalid data" },
		{ "", "error: invalid data" },
		{ "!*\n -", "error: invalid data" },
		{ "T===", "error: integer padding" },
		{ "====", "error: integer padding" },
		{ "TWFu====", "error: integer padding" },
		{ std::string(65535u, '\n'), "error: invalid data" },
		{ std::string(65536u, 'A'), "error: data too big" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text.size() > 16u ? std::to_string(c.text.size()) + " bytes" : c.text);

		EXPECT_EQ(Decode(c.text), c.expected);
	}
}

TEST(UtilsBase64, SizeLimits)
{
	TestLogSink sink;

	// The largest input encodes to 65,532 characters, which decode back.
	const std::string largest(49148u, 'x');
	const std::string text = Encode(largest);

	EXPECT_EQ(text.size(), 65532u);
	EXPECT_EQ(Decode(text), largest);
	EXPECT_EQ(Encode(largest + 'x'), "error: data too big");

	// 65,532 characters, the most the decoder takes, give 49,149 bytes: one
	// more than Base64Encode accepts.
	EXPECT_EQ(Decode(std::string(65532u, '/')), std::string(49149u, '\xFF'));
	EXPECT_EQ(Encode(std::string(49149u, '\xFF')), "error: data too big");

	// A length whose size estimate wraps is refused before any byte is read.
	const uint8_t byte { 0u };

	try
	{
		Utils::String::Base64Encode(&byte, SIZE_MAX);
		ADD_FAILURE() << "did not throw";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "integer overflow");
	}
}

TEST(UtilsBase64, RoundTrip)
{
	std::mt19937 random(20240601u);
	std::uniform_int_distribution<size_t> sizes(0u, 49148u);
	std::uniform_int_distribution<int> bytes(0, 255);

	for (int i { 0 }; i < 40; ++i)
	{
		// A few short sizes cover every tail length; the rest up to the limit.
		const size_t size = i < 8 ? static_cast<size_t>(i) : sizes(random);
		std::vector<uint8_t> data(size);

		for (auto& b : data)
		{
			b = static_cast<uint8_t>(bytes(random));
		}

		SCOPED_TRACE(size);

		const std::string text = Utils::String::Base64Encode(data.data(), data.size());

		EXPECT_EQ(text.size() % 4u, 0u);

		if (size == 0u)
		{
			EXPECT_TRUE(text.empty());
			continue;
		}

		size_t length { 0u };
		const uint8_t* decoded = Utils::String::Base64Decode(text, length);

		ASSERT_EQ(std::vector<uint8_t>(decoded, decoded + length), data);
		// Encoding the decoder's own buffer gives the same text back.
		EXPECT_EQ(Utils::String::Base64Encode(decoded, length), text);
	}
}
