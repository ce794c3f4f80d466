#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/PayloadDescriptorHandler.hpp"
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

	// A codec handler that only tells the key-frame flag and the layers, as a
	// parsed payload descriptor would.
	class FakeHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		explicit FakeHandler(bool isKeyFrame, uint8_t spatial = 0u, uint8_t temporal = 0u)
				: keyFrame(isKeyFrame), spatialLayer(spatial), temporalLayer(temporal)
		{
		}

		void Dump(int /*indentation*/) const override {}
		bool Process(
			RTC::RTP::Codecs::EncodingContext* /*context*/, RTC::RTP::Packet* /*packet*/,
			bool& /*marker*/) override
		{
			return true;
		}
		void RtpPacketChanged(RTC::RTP::Packet* /*packet*/) override {}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return nullptr;
		}
		void Encode(
			RTC::RTP::Packet* /*packet*/,
			RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
		}
		void Restore(RTC::RTP::Packet* /*packet*/) override {}
		uint8_t GetSpatialLayer() const override { return this->spatialLayer; }
		uint8_t GetTemporalLayer() const override { return this->temporalLayer; }
		bool IsKeyFrame() const override { return this->keyFrame; }

	private:
		bool keyFrame;
		uint8_t spatialLayer;
		uint8_t temporalLayer;
	};

	using Bytes = std::vector<uint8_t>;

	// A VP8 stream at 90 kHz.
	inline RTC::RTP::RtpStream::Params VideoParams(uint32_t ssrc, uint8_t payloadType)
	{
		RTC::RTP::RtpStream::Params params;

		params.ssrc = ssrc;
		params.payloadType = payloadType;
		params.mimeType.SetMimeType("video/VP8");
		params.clockRate = 90000u;
		params.cname = "cname";

		return params;
	}

	// Records what a receive stream tells its owner; RTCP packets as the bytes
	// serialized for sending.
	class RecvRecorder : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* /*stream*/, uint8_t score, uint8_t previousScore) override
		{
			this->scores.emplace_back(score, previousScore);
		}
		void OnRtpStreamSendRtcpPacket(
			RTC::RTP::RtpStreamRecv* /*stream*/, RTC::RTCP::Packet* packet) override
		{
			// The packet must be in the shared buffer when handed over.
			EXPECT_EQ(packet->GetData(), RTC::RTCP::SerializationBuffer);

			this->rtcp.emplace_back(
				RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + packet->GetSize());
		}
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* /*stream*/, uint8_t& worstRemoteFractionLost) override
		{
			++this->worstAsked;
			worstRemoteFractionLost = this->worst;
		}

		std::vector<std::pair<uint8_t, uint8_t>> scores;
		std::vector<Bytes> rtcp;
		uint8_t worst { 0u };
		size_t worstAsked { 0u };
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
