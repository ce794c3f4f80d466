// RTP packet parsing and everything a parsed packet goes through on the
// forwarding path: extension reads and in-place updates, codec payload
// descriptors, RTX encode and decode, clones and extension rewrites. Every
// edited packet must still parse.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/RtpCodecs.hpp"
#include "rtc/rtp/Packet.hpp"

namespace
{
	// Room after the packet, as a transport's receive buffer has.
	constexpr size_t TailRoom { 128 };

	void mustParse(const RTC::RTP::Packet& packet)
	{
		std::vector<uint8_t> copy(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
		std::unique_ptr<RTC::RTP::Packet> reparsed(RTC::RTP::Packet::Parse(copy.data(), copy.size()));

		if (!reparsed)
		{
			std::abort();
		}
	}

	// Every kind at the id equal to its number, as in forwarded packets.
	RTC::RTP::HeaderExtensionIds forwardedIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		for (uint8_t kind = 1; kind <= 12; ++kind)
		{
			ids.Set(static_cast<RTC::RtpHeaderExtensionUri::Type>(kind), kind);
		}

		return ids;
	}

	void readEverything(const RTC::RTP::Packet& packet)
	{
		std::string text;
		uint32_t u32 { 0 };
		uint16_t u16a { 0 };
		uint16_t u16b { 0 };
		uint8_t u8 { 0 };
		uint64_t u64 { 0 };
		int64_t i64 { 0 };
		bool b1 { false };
		bool b2 { false };

		packet.ReadMid(text);
		packet.ReadRid(text);
		packet.ReadAbsSendTime(u32);
		packet.ReadTransportWideCc01(u16a);
		packet.ReadSsrcAudioLevel(u8, b1);
		packet.ReadVideoOrientation(b1, b2, u16a);
		packet.ReadAbsCaptureTime(u64, i64);
		packet.ReadPlayoutDelay(u16a, u16b);
		packet.ReadQuorvelPacketId(u32);
		packet.Dump(0);

		flatbuffers::FlatBufferBuilder builder;
		builder.Finish(packet.FillBuffer(builder));
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RtpCodecsFuzzing::FuzzDependencyDescriptor(data, size);

	std::vector<uint8_t> buffer(data, data + size);
	buffer.resize(size + TailRoom);

	std::unique_ptr<RTC::RTP::Packet> packet(
		RTC::RTP::Packet::Parse(buffer.data(), size, buffer.size()));

	if (!packet)
	{
		return 0;
	}

	readEverything(*packet);
	packet->AssignExtensionIds(forwardedIds());
	readEverything(*packet);
	RtpCodecsFuzzing::Fuzz(*packet);

	// A consumer's rewrite, in place.
	packet->UpdateMid(size % 2 ? "a" : "abcdefgh");
	packet->UpdateAbsSendTime(size * 1000u);
	packet->UpdateTransportWideCc01(static_cast<uint16_t>(size));
	mustParse(*packet);

	// A stored copy, retransmitted as RTX and back.
	// Room for a grown extension block too (two elements of up to 257 bytes).
	std::vector<uint8_t> cloneBuffer(packet->GetLength() + 600);
	std::unique_ptr<RTC::RTP::Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	clone->RtxEncode(97, 2000, 7);
	mustParse(*clone);
	clone->RtxDecode(96, 1000);
	mustParse(*clone);

	// A received RTX packet decoded in place.
	if (packet->RtxDecode(96, 1000))
	{
		mustParse(*packet);
	}

	// The producer's rewrite of the whole block, from copies of the values read.
	uint8_t values[2][255];
	std::vector<RTC::RTP::Packet::Extension> extensions;

	for (uint8_t id : { 1, 5 })
	{
		uint8_t len { 0 };
		const uint8_t* value = clone->GetExtension(id, len);

		if (value)
		{
			std::memcpy(values[extensions.size()], value, len);
			extensions.push_back(
				{ static_cast<RTC::RtpHeaderExtensionUri::Type>(id), id, len, values[extensions.size()] });
		}
	}

	clone->SetExtensions(RTC::RTP::Packet::ExtensionsType::AUTO, extensions);
	mustParse(*clone);
	readEverything(*clone);

	clone->RemoveHeaderExtension();
	mustParse(*clone);
	clone->PadTo4Bytes();
	mustParse(*clone);

	return 0;
}
