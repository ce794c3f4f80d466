// Reads and writes REMB packets. Parse checks that the buffer holds the fixed part and everything
// the length field announces; the private constructor then checks the SSRC count, identifier and
// bitrate, decodes them, and clears isCorrect on the first failure so that Parse deletes the
// packet. Serialize encodes the bitrate back into exponent and mantissa, then writes the SSRC
// list.
#define QV_CLASS "RTC::RTCP::FeedbackPsRemb"

#include "rtc/rtcp/FeedbackPsRembPacket.hpp"

#include <algorithm>
#include <cstring>

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	namespace
	{
		// The length field counts 32-bit words minus one: a field of 5 gives 24 bytes.
		size_t packetLengthOf(const Packet::CommonHeader* commonHeader)
		{
			return (size_t { commonHeader->GetLength() } + 1u) * 4u;
		}
	} // namespace

	FeedbackPsRembPacket* FeedbackPsRembPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < FixedSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		if (packetLengthOf(HeaderAt(data)) > len)
		{
			LogWarnTag(rtcp, "packet announced length exceeds the available buffer length, discarded");

			return nullptr;
		}

		auto* packet = new FeedbackPsRembPacket(HeaderAt(data));

		if (!packet->isCorrect)
		{
			delete packet;

			return nullptr;
		}

		return packet;
	}

	FeedbackPsRembPacket::FeedbackPsRembPacket(CommonHeader* commonHeader)
			// The FCI is what the length field announces after the feedback header
			// (none when it announces less than that header; the check below fails).
			: FeedbackPsAfbPacket(
					commonHeader, Application::REMB,
					packetLengthOf(commonHeader) - std::min(packetLengthOf(commonHeader), HeaderSize))
	{
		const auto* bytes = reinterpret_cast<const uint8_t*>(commonHeader);
		const size_t packetLength = packetLengthOf(commonHeader);
		// Byte 16 is the first FCI byte after the 4-byte identifier.
		const size_t ssrcCount = bytes[16];

		// With 2 SSRCs the packet must be exactly 20 + 8 = 28 bytes. This also rejects a length
		// field shorter than the fixed part.
		if (packetLength != FixedSize + 4u * ssrcCount)
		{
			LogWarnTag(
				rtcp, "invalid payload size (%zu bytes) for the given number of ssrcs (%zu)", packetLength,
				ssrcCount);

			this->isCorrect = false;

			return;
		}

		if (std::memcmp(bytes + HeaderSize, Identifier.data(), Identifier.size()) != 0)
		{
			LogWarnTag(rtcp, "invalid unique indentifier in REMB packet");

			this->isCorrect = false;

			return;
		}

		// Byte 17 holds the 6-bit exponent and the mantissa's top 2 bits, and bytes 18 and 19 hold
		// its low 16 bits. For 0x09 0x00 0x10 the exponent is 2, the mantissa 0x10010 (65552) and
		// the bitrate 262208.
		const unsigned exponent = bytes[17] >> 2;
		const uint64_t mantissa =
			uint64_t { bytes[17] & 0x03u } << 16 | Utils::BigEndian::Read16(bytes, 18u);

		this->bitrate = mantissa << exponent;

		// Shifting back returns the mantissa unless high bits fell off the 64-bit value.
		if (this->bitrate >> exponent != mantissa)
		{
			LogWarnTag(
				rtcp, "invalid REMB bitrate value: %llu *2^%u", static_cast<unsigned long long>(mantissa),
				exponent);

			this->isCorrect = false;

			return;
		}

		this->ssrcs.reserve(ssrcCount);

		for (size_t offset = FixedSize; offset < packetLength; offset += 4u)
		{
			this->ssrcs.push_back(Utils::BigEndian::Read32(bytes, offset));
		}
	}

	void FeedbackPsRembPacket::SetSsrcs(const std::vector<uint32_t>& value)
	{
		this->ssrcs.assign(value.begin(), value.begin() + std::min(value.size(), MaxSsrcs));
	}

	void FeedbackPsRembPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<FeedbackPsRembPacket>");
		FeedbackPacket::Dump(indentation);
		LogDump(indentation, "  bitrate (bps): %llu", static_cast<unsigned long long>(this->bitrate));

		for (const auto ssrc : this->ssrcs)
		{
			LogDump(indentation, "  ssrc: %u", ssrc);
		}

		LogDump(indentation, "</FeedbackPsRembPacket>");
	}

	size_t FeedbackPsRembPacket::Serialize(uint8_t* buffer)
	{
		size_t offset = FeedbackPacket::Serialize(buffer);
		uint64_t mantissa = this->bitrate;
		uint8_t exponent { 0u };

		// The largest mantissa loses the fewest low bits of the bitrate.
		while (mantissa > MaxMantissa)
		{
			mantissa >>= 1u;
			++exponent;
		}

		std::memcpy(buffer + offset, Identifier.data(), Identifier.size());
		// Parse and SetSsrcs keep the list at 255 entries or fewer, so the count fits this byte.
		buffer[offset + 4u] = static_cast<uint8_t>(this->ssrcs.size());
		buffer[offset + 5u] = static_cast<uint8_t>(exponent << 2 | mantissa >> 16);
		Utils::BigEndian::Write16(buffer, offset + 6u, static_cast<uint16_t>(mantissa));
		offset += 8u;

		for (const auto ssrc : this->ssrcs)
		{
			Utils::BigEndian::Write32(buffer, offset, ssrc);
			offset += 4u;
		}

		return offset;
	}
} // namespace RTC::RTCP
