/*
 * Builds received RTP packets and records the server's outgoing RTCP for the congestion control
 * server tests. RtpPacket lays out a fixed header, one one-byte header extension and a zero
 * payload, parses the bytes with the library's RTP parser and registers the two extension ids, so
 * the server can read the wide sequence number or abs-send-time. RecordingListener serializes
 * every RTCP packet the server emits and parses it back, so tests check what the remote sender
 * would decode rather than the server's in-memory objects.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"

namespace ServerHelpers
{
	// These ids go both into the extension element's first byte and into the ids assigned after
	// parsing; they must match for the parser to find the value.
	constexpr uint8_t AbsSendTimeId { 4u };
	constexpr uint8_t TransportWideCcId { 5u };

	// One received RTP packet with the abs-send-time or the transport-wide
	// sequence number extension, over its own buffer.
	class RtpPacket
	{
	public:
		// The element byte holds the id in its high four bits and the data length minus one in its
		// low four; here 1 for the two bytes of the number, stored high byte first, then a zero
		// byte.
		static RtpPacket
		WithWideSeq(uint16_t wideSeq, uint32_t ssrc = 0x11111111u, size_t payload = 100u)
		{
			return RtpPacket(
				ssrc,
				{ static_cast<uint8_t>((TransportWideCcId << 4) | 1u), static_cast<uint8_t>(wideSeq >> 8),
					static_cast<uint8_t>(wideSeq), 0x00 },
				payload);
		}

		// `absSendTime`: the 24-bit 6.18 fixed-point seconds value.
		static RtpPacket
		WithAbsSendTime(uint32_t absSendTime, uint32_t ssrc = 0x11111111u, size_t payload = 100u)
		{
			return RtpPacket(
				ssrc,
				{ static_cast<uint8_t>((AbsSendTimeId << 4) | 2u), static_cast<uint8_t>(absSendTime >> 16),
					static_cast<uint8_t>(absSendTime >> 8), static_cast<uint8_t>(absSendTime) },
				payload);
		}

		// The abs-send-time value of a send time in ms, rounded.
		static uint32_t AbsSendTimeOf(uint64_t ms)
		{
			// Shifting by 18 turns ms into 6.18 fixed point and adding 500 rounds the division;
			// 1,000 ms gives 262,144 (0x40000). The 24-bit mask makes the value wrap every 64
			// seconds.
			return static_cast<uint32_t>(((ms << 18) + 500u) / 1000u) & 0xFFFFFFu;
		}

	public:
		const RTC::RTP::Packet* Get() const { return this->packet.get(); }

	private:
		// The bytes sit behind a pointer, so moving an RtpPacket out of the factories keeps them
		// at one address.
		RtpPacket(uint32_t ssrc, const std::vector<uint8_t>& extension, size_t payload)
				: buffer(std::make_unique<std::vector<uint8_t>>())
		{
			*this->buffer = { 0x90,
												0x60,
												0x00,
												0x01,
												0x00,
												0x00,
												0x00,
												0x01,
												static_cast<uint8_t>(ssrc >> 24),
												static_cast<uint8_t>(ssrc >> 16),
												static_cast<uint8_t>(ssrc >> 8),
												static_cast<uint8_t>(ssrc),
												0xBE,
												0xDE,
												0x00,
												0x01 };
			this->buffer->insert(this->buffer->end(), extension.begin(), extension.end());
			// The payload is appended as zero bytes after the extension.
			this->buffer->resize(this->buffer->size() + payload);

			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer->data(), this->buffer->size()));

			RTC::RTP::HeaderExtensionIds ids;

			ids.Set(RTC::RtpHeaderExtensionUri::Type::ABS_SEND_TIME, AbsSendTimeId);
			ids.Set(RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01, TransportWideCcId);
			// Without these ids the parsed packet does not link the extension bytes to the
			// abs-send-time or transport-wide types.
			this->packet->AssignExtensionIds(ids);
		}

	private:
		std::unique_ptr<std::vector<uint8_t>> buffer;
		// Declared after the buffer, so it is destroyed before the bytes it was parsed from.
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Records what the server sends, each packet serialized and parsed back
	// with the RTCP classes, as the remote sender would read it.
	class RecordingListener : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		// count is the feedback packet count and statusCount the number of statuses from base,
		// received or not.
		struct Feedback
		{
			uint64_t atMs;
			uint32_t senderSsrc;
			uint32_t mediaSsrc;
			uint16_t base;
			uint16_t statusCount;
			uint8_t count;
			std::vector<RTC::RTCP::FeedbackRtpTransportPacket::PacketResult> results;
		};

		struct Remb
		{
			uint64_t atMs;
			uint64_t bitrate;
			std::vector<uint32_t> ssrcs;
		};

	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
			RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			const size_t len = packet->Serialize(RTC::RTCP::SerializationBuffer);

			// Only these two RTCP types are expected; anything else fails the test.
			if (dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet))
			{
				std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> parsed(
					RTC::RTCP::FeedbackRtpTransportPacket::Parse(RTC::RTCP::SerializationBuffer, len));

				ASSERT_NE(parsed, nullptr);

				// The time is taken when the server sends, so tests can check intervals between
				// sends.
				this->feedbacks.push_back({ DepLibUV::NowMs(), parsed->GetSenderSsrc(),
																		parsed->GetMediaSsrc(), parsed->GetBaseSequenceNumber(),
																		parsed->GetPacketStatusCount(),
																		parsed->GetFeedbackPacketCount(), parsed->GetPacketResults() });
			}
			else if (auto* remb = dynamic_cast<RTC::RTCP::FeedbackPsRembPacket*>(packet))
			{
				std::unique_ptr<RTC::RTCP::FeedbackPsRembPacket> parsed(
					RTC::RTCP::FeedbackPsRembPacket::Parse(RTC::RTCP::SerializationBuffer, len));

				ASSERT_NE(parsed, nullptr);
				EXPECT_EQ(parsed->GetSenderSsrc(), 0u);
				EXPECT_EQ(parsed->GetMediaSsrc(), 0u);
				// The wire keeps 18 significant bits.
				EXPECT_NEAR(
					static_cast<double>(parsed->GetBitrate()), static_cast<double>(remb->GetBitrate()),
					static_cast<double>(remb->GetBitrate()) / (1u << 17));

				// The bitrate stored is the one the server set, not the rounded wire value, so
				// tests can compare it exactly.
				this->rembs.push_back({ DepLibUV::NowMs(), remb->GetBitrate(), parsed->GetSsrcs() });
			}
			else
			{
				ADD_FAILURE() << "unexpected RTCP packet";
			}
		}

	public:
		std::vector<Feedback> feedbacks;
		std::vector<Remb> rembs;
	};
} // namespace ServerHelpers
