#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc/rtp/Packet.hpp"
#include "tests/TestLogSink.hpp"

namespace PacketHelpers
{
	using Bytes = std::vector<uint8_t>;

	// Holds the bytes of a packet with tail room, the way a transport's
	// receive buffer does.
	struct Storage
	{
		Bytes buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	inline std::unique_ptr<RTC::RTP::Packet>
	Parse(Storage& storage, const Bytes& bytes, size_t room = 64)
	{
		storage.buffer = bytes;
		storage.buffer.resize(bytes.size() + room);

		return std::unique_ptr<RTC::RTP::Packet>(
			RTC::RTP::Packet::Parse(storage.buffer.data(), bytes.size(), storage.buffer.size()));
	}

	inline Bytes BytesOf(const RTC::RTP::Packet& packet)
	{
		return { packet.GetBuffer(), packet.GetBuffer() + packet.GetLength() };
	}

	inline Bytes PayloadOf(const RTC::RTP::Packet& packet)
	{
		return { packet.GetPayload(), packet.GetPayload() + packet.GetPayloadLength() };
	}

	// 12-byte header: version 2 plus the given flag bits of byte 0, PT 96,
	// seq 0x1234, timestamp 0x01020304, SSRC 0x0A0B0C0D.
	inline Bytes Header(uint8_t byte0 = 0x80)
	{
		return { byte0, 0x60, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D };
	}

	inline Bytes Concat(std::initializer_list<Bytes> parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}

	// Every extension kind at the id equal to its number, as in forwarded
	// packets (MID at 1, abs-send-time at 4, transport-wide seq at 5...).
	inline RTC::RTP::HeaderExtensionIds ForwardedIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		for (uint8_t kind = 1; kind <= 12; ++kind)
		{
			ids.Set(static_cast<RTC::RtpHeaderExtensionUri::Type>(kind), kind);
		}

		return ids;
	}

	// Enables warnings under the "rtp" tag and captures every line of this thread.
	struct LogCapture
	{
		LogCapture()
		{
			Settings::configuration.logLevel = LogLevel::WARN;
			Settings::configuration.logTags.rtp = true;
		}

		bool Contains(const std::string& text) const
		{
			for (const auto& line : this->sink.lines)
			{
				if (line.find(text) != std::string::npos)
				{
					return true;
				}
			}

			return false;
		}

		SettingsGuard guard;
		TestLogSink sink;
	};
} // namespace PacketHelpers
