#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/Packet.hpp"
#include "tests/TestLogSink.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RtcpTest
{
	using Bytes = std::vector<uint8_t>;

	// Captures this thread's log lines with the "rtcp" tag enabled at `level`.
	class RtcpLog
	{
	public:
		explicit RtcpLog(LogLevel level = LogLevel::WARN)
		{
			Settings::configuration.logLevel = level;
			Settings::configuration.logTags.rtcp = true;
		}

	public:
		// Lines of the given level letter ("W", "D", "X").
		std::vector<std::string> Lines(char letter) const
		{
			std::vector<std::string> lines;

			for (const auto& line : this->sink.lines)
			{
				if (!line.empty() && line[0] == letter)
				{
					lines.push_back(line);
				}
			}

			return lines;
		}

	private:
		SettingsGuard guard;

	public:
		TestLogSink sink;
	};

	// The dump lines of anything with a Dump(indentation) method.
	template <typename T>
	std::vector<std::string> DumpLines(const T& object)
	{
		TestLogSink sink;

		object.Dump(0);

		return sink.lines;
	}

	// Serializes into a buffer of exactly GetSize() bytes (so that ASan catches a
	// write past it) and checks that Serialize wrote that many.
	template <typename T>
	Bytes Serialize(T& object)
	{
		Bytes bytes(object.GetSize());

		EXPECT_EQ(object.Serialize(bytes.data()), bytes.size());

		return bytes;
	}

	// A packet of the given type and count field whose body follows the common
	// header; the length field is set from the body (a multiple of 4 bytes).
	inline Bytes Packet(uint8_t type, uint8_t count, const Bytes& body)
	{
		EXPECT_EQ(body.size() % 4u, 0u) << "body of " << body.size() << " bytes";

		Bytes bytes { static_cast<uint8_t>(0x80u | count), type, 0u, 0u };

		Utils::BigEndian::Write16(bytes.data(), 2u, static_cast<uint16_t>(body.size() / 4u));
		bytes.insert(bytes.end(), body.begin(), body.end());

		return bytes;
	}

	// A feedback packet: sender SSRC 1, media SSRC 2, then the FCI.
	inline Bytes Feedback(uint8_t type, uint8_t fmt, const Bytes& fci)
	{
		Bytes body { 0u, 0u, 0u, 1u, 0u, 0u, 0u, 2u };

		body.insert(body.end(), fci.begin(), fci.end());

		return Packet(type, fmt, body);
	}

	// Parses with Base::Parse, which must give a T (the dispatch to the right
	// class is part of what is tested). The packet reads `bytes`.
	template <typename Base, typename T>
	std::unique_ptr<T> ParseAs(const Bytes& bytes)
	{
		std::unique_ptr<Base> packet(Base::Parse(bytes.data(), bytes.size()));

		if (packet && !dynamic_cast<T*>(packet.get()))
		{
			ADD_FAILURE() << "parsed as another class";

			return nullptr;
		}

		return std::unique_ptr<T>(static_cast<T*>(packet.release()));
	}

	// The packet would point into a temporary.
	template <typename Base, typename T>
	std::unique_ptr<T> ParseAs(Bytes&& bytes) = delete;

	// Items of anything with Begin() and End().
	template <typename T>
	size_t ItemCount(const T& packet)
	{
		return static_cast<size_t>(packet.End() - packet.Begin());
	}

	struct HeaderInfo
	{
		uint8_t type;
		uint8_t count;
		size_t size;

		bool operator==(const HeaderInfo&) const = default;
	};

	inline void PrintTo(const HeaderInfo& info, std::ostream* os)
	{
		*os << "{" << int { info.type } << ", " << int { info.count } << ", " << info.size << "}";
	}

	// Walks the common headers of serialized packets; fails the test when one is
	// not version 2 or when the lengths do not add up to the bytes.
	inline std::vector<HeaderInfo> WalkHeaders(const Bytes& bytes)
	{
		std::vector<HeaderInfo> headers;
		size_t offset { 0u };

		while (offset + 4u <= bytes.size())
		{
			const size_t size =
				(size_t { Utils::BigEndian::Read16(bytes.data(), offset + 2u) } + 1u) * 4u;

			EXPECT_EQ(bytes[offset] >> 6, 2) << "at offset " << offset;
			EXPECT_EQ(bytes[offset] & 0x20, 0) << "padding bit at offset " << offset;
			headers.push_back({ bytes[offset + 1u], static_cast<uint8_t>(bytes[offset] & 0x1Fu), size });
			offset += size;
		}

		EXPECT_EQ(offset, bytes.size()) << "lengths do not add up to the bytes";

		return headers;
	}
} // namespace RtcpTest
