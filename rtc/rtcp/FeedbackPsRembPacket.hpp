#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"

namespace RTC::RTCP
{
	// Receiver estimated maximum bitrate (draft-alvestrand-rmcat-remb): an AFB
	// packet whose FCI is the identifier "REMB", the number of SSRCs, the
	// bitrate as a 6-bit exponent and an 18-bit mantissa, and the SSRCs the
	// estimate applies to.
	class FeedbackPsRembPacket : public FeedbackPsAfbPacket
	{
	public:
		static constexpr std::string_view Identifier { "REMB" };
		// Feedback header, identifier, SSRC count and bitrate.
		static constexpr size_t FixedSize { HeaderSize + 8u };
		// The SSRC count is one byte.
		static constexpr size_t MaxSsrcs { 255u };
		static constexpr uint64_t MaxMantissa { 0x3FFFFu };

	public:
		// Null (with a warning) when the packet is short, its length disagrees with
		// its SSRC count, its identifier is not "REMB" or its bitrate does not fit
		// 64 bits.
		static FeedbackPsRembPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackPsRembPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
				: FeedbackPsAfbPacket(senderSsrc, mediaSsrc, Application::REMB)
		{
		}

	public:
		uint64_t GetBitrate() const { return this->bitrate; }
		void SetBitrate(uint64_t value) { this->bitrate = value; }
		const std::vector<uint32_t>& GetSsrcs() const { return this->ssrcs; }
		// Keeps the first 255, all that the SSRC count can announce.
		void SetSsrcs(const std::vector<uint32_t>& value);

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetSize() const override { return FixedSize + 4u * this->ssrcs.size(); }

	private:
		// Reads and checks the received bytes, all of which Parse() found present;
		// a failed check (with a warning) leaves the packet not correct. The
		// header alone, so that (0, 0) means the sender and media SSRCs.
		explicit FeedbackPsRembPacket(CommonHeader* commonHeader);

	private:
		std::vector<uint32_t> ssrcs;
		// Bits per second.
		uint64_t bitrate { 0u };
		bool isCorrect { true };
	};
} // namespace RTC::RTCP
