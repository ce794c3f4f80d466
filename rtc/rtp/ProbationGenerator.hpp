#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc/rtp/Packet.hpp"

namespace RTC::RTP
{
	// Makes the packets that the send-side congestion control sends to probe
	// the available bandwidth. One packet object over a per-thread buffer,
	// rewritten for each probe: no allocation per probe.
	class ProbationGenerator
	{
	public:
		static constexpr uint8_t PayloadType { 127u };
		static constexpr uint32_t Ssrc { 1234u };
		static constexpr size_t BufferSize { 1400u };
		static constexpr size_t MaxPacketLength { 1400u };
		static constexpr uint32_t TimestampStep { 20u };

	public:
		ProbationGenerator();

	public:
		// The probe packet for `size` bytes (rounded up to a multiple of 4,
		// between the header length and 1,400). Owned by the generator and valid
		// until the next call.
		Packet* GetNextPacket(size_t size);

	private:
		std::unique_ptr<Packet> probationPacket;
		// Header and extensions, no payload.
		size_t probationPacketMinimumLength { 0u };
	};
} // namespace RTC::RTP
