#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"

namespace FeedbackHelpers
{
	struct Arrival
	{
		uint16_t wideSeq;
		uint64_t atMs;
	};

	// A transport-wide feedback as the remote receiver builds it and this
	// sender parses it off the wire; the bytes live as long as the packet.
	class WireFeedback
	{
	public:
		// `baseMs`: the receiver's clock at the base (its reference time is
		// baseMs / 64); numbers not among the arrivals are reported lost.
		WireFeedback(uint16_t base, uint64_t baseMs, const std::vector<Arrival>& arrivals)
		{
			RTC::RTCP::FeedbackRtpTransportPacket built(0u, 0x11111111u);

			built.SetBase(base, baseMs);

			for (const auto& arrival : arrivals)
			{
				EXPECT_EQ(
					built.AddPacket(arrival.wideSeq, arrival.atMs, 1200u),
					RTC::RTCP::FeedbackRtpTransportPacket::AddPacketOutcome::ADDED);
			}

			built.Finish();
			this->bytes.resize(built.GetSize());
			this->bytes.resize(built.Serialize(this->bytes.data()));
			Parse();
		}

		// Hand-made bytes.
		explicit WireFeedback(std::vector<uint8_t> raw) : bytes(std::move(raw)) { Parse(); }

	public:
		const RTC::RTCP::FeedbackRtpTransportPacket* Get() const { return this->packet.get(); }
		const RTC::RTCP::FeedbackRtpTransportPacket& operator*() const { return *this->packet; }

	private:
		void Parse()
		{
			this->packet.reset(
				RTC::RTCP::FeedbackRtpTransportPacket::Parse(this->bytes.data(), this->bytes.size()));

			EXPECT_NE(this->packet, nullptr);
		}

	private:
		std::vector<uint8_t> bytes;
		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> packet;
	};
} // namespace FeedbackHelpers
