#pragma once

#include <cstdint>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RateCalculator.hpp"
#include "worker/DepLibUV.hpp"

namespace RTC
{
	// Packet count and bitrate of one RTP flow.
	class RtpDataCounter
	{
	public:
		// The RTP streams' window.
		static constexpr uint64_t DefaultWindowSizeMs { 2500u };

	public:
		explicit RtpDataCounter(
			bool ignorePaddingOnly = false, uint64_t windowSizeMs = DefaultWindowSizeMs)
				: ignorePaddingOnlyPackets(ignorePaddingOnly), rate(windowSizeMs)
		{
		}

	public:
		void Update(const RTC::RTP::Packet* packet)
		{
			Update(packet->GetLength(), packet->GetPayloadLength() == 0);
		}
		// A packet of `length` bytes as it was before it was rewritten.
		void Update(size_t length, bool paddingOnly)
		{
			++this->packets;

			// Padding-only packets (bandwidth probes) carry no media.
			if (this->ignorePaddingOnlyPackets && paddingOnly)
			{
				return;
			}

			this->rate.Update(length, DepLibUV::NowMs());
		}
		uint32_t GetBitrate(uint64_t nowMs) { return this->rate.GetRate(nowMs); }
		uint64_t GetPacketCount() const { return this->packets; }
		uint64_t GetBytes() const { return this->rate.GetBytes(); }

	private:
		bool ignorePaddingOnlyPackets;
		RateCalculator rate;
		uint64_t packets { 0u };
	};
} // namespace RTC
