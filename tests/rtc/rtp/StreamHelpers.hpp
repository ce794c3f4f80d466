#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc/rtp/Packet.hpp"
#include "tests/TestLogSink.hpp"

namespace StreamHelpers
{
	// A packet over bytes of its own, with tail room for RTX encoding.
	class OwnedPacket
	{
	public:
		static constexpr size_t BufferSize { 1500u };

	public:
		OwnedPacket(
			uint32_t ssrc, uint8_t payloadType, uint16_t seq, uint32_t ts, size_t payloadLength = 20u)
				: buffer(BufferSize, 0u),
					packet(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()))
		{
			this->packet->SetSsrc(ssrc);
			this->packet->SetPayloadType(payloadType);
			this->packet->SetSequenceNumber(seq);
			this->packet->SetTimestamp(ts);
			this->packet->SetPayloadLength(payloadLength);
		}

		// A copy of received bytes (a capture's packet), parsed in place.
		explicit OwnedPacket(const std::vector<uint8_t>& bytes) : buffer(bytes)
		{
			this->buffer.resize(bytes.size() + 64u);
			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), bytes.size(), this->buffer.size()));
		}

		RTC::RTP::Packet* operator->() const { return this->packet.get(); }
		RTC::RTP::Packet* get() const { return this->packet.get(); }

	private:
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Enables warnings and debug lines under the stream tags and captures every
	// line of this thread.
	struct StreamLog
	{
		StreamLog()
		{
			Settings::configuration.logLevel = LogLevel::DEBUG;
			Settings::configuration.logTags.rtp = true;
			Settings::configuration.logTags.rtx = true;
			Settings::configuration.logTags.rtcp = true;
			Settings::configuration.logTags.score = true;
		}

		size_t Count(const std::string& text) const
		{
			size_t count { 0u };

			for (const auto& line : this->sink.lines)
			{
				count += line.find(text) != std::string::npos ? 1u : 0u;
			}

			return count;
		}

		bool Contains(const std::string& text) const { return Count(text) > 0u; }

		SettingsGuard guard;
		TestLogSink sink;
	};
} // namespace StreamHelpers
