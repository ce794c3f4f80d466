#pragma once

// The codecs' part of the RTP fuzz target: every codec's parse of the fuzzed
// packet, then each consumer's process, restore and retransmission rewrite on
// its own copy. A restore must give back the received bytes exactly and every
// edited packet must still parse.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/codecs/AV1.hpp"
#include "rtc/rtp/codecs/DependencyDescriptor.hpp"
#include "rtc/rtp/codecs/H264.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/rtp/codecs/VP9.hpp"

namespace RtpCodecsFuzzing
{
	using Structure = RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure;

	inline std::vector<uint8_t> BytesOf(const RTC::RTP::Packet& packet)
	{
		return { packet.GetBuffer(), packet.GetBuffer() + packet.GetLength() };
	}

	inline void Check(bool condition)
	{
		if (!condition)
		{
			std::abort();
		}
	}

	template <typename Context>
	void Consume(RTC::RTP::Packet& packet)
	{
		const auto received = BytesOf(packet);

		for (int16_t spatial { 0 }; spatial < 3; ++spatial)
		{
			for (int16_t temporal { 0 }; temporal < 3; ++temporal)
			{
				RTC::RTP::Codecs::EncodingContext::Params params;

				params.spatialLayers = 3;
				params.temporalLayers = 3;
				params.ksvc = spatial == 1;

				Context context(params);
				bool marker { false };

				context.SetTargetSpatialLayer(spatial);
				context.SetTargetTemporalLayer(temporal);
				context.SetCurrentTemporalLayer(static_cast<int16_t>(temporal - 1));
				context.SetIgnoreDtx(temporal == 1);
				context.SyncRequired();

				packet.ProcessPayload(&context, marker);

				auto encoder = packet.GetPayloadEncoder();

				packet.RestorePayload();
				Check(BytesOf(packet) == received);

				// A retransmission of a stored copy.
				if (encoder)
				{
					packet.EncodePayload(encoder.get());
					packet.RestorePayload();
					Check(BytesOf(packet) == received);
				}
			}
		}
	}

	// Runs `process` (the receive stream's codec entry) on a copy of the packet
	// in a buffer with spare room, then every consumer.
	template <typename Context, typename Process>
	void Receive(const RTC::RTP::Packet& packet, Process process)
	{
		std::vector<uint8_t> buffer(packet.GetLength() + 64u);
		std::unique_ptr<RTC::RTP::Packet> copy(packet.Clone(buffer.data(), buffer.size()));

		process(copy.get());

		std::vector<uint8_t> bytes = BytesOf(*copy);
		std::unique_ptr<RTC::RTP::Packet> reparsed(RTC::RTP::Packet::Parse(bytes.data(), bytes.size()));

		Check(reparsed != nullptr);
		copy->IsKeyFrame();
		copy->GetSpatialLayer();
		copy->GetTemporalLayer();
		Consume<Context>(*copy);
	}

	inline void Fuzz(const RTC::RTP::Packet& packet)
	{
		using namespace RTC::RTP::Codecs;

		const uint8_t* payload = packet.GetPayload();
		const size_t length = packet.GetPayloadLength();

		if (auto vp8 = VP8::Parse(payload, length))
		{
			vp8->Dump(0);
		}

		if (auto vp9 = VP9::Parse(payload, length))
		{
			vp9->Dump(0);
		}

		if (auto opus = Opus::Parse(payload, length))
		{
			opus->Dump(0);
		}

		std::unique_ptr<Structure> structure;

		Receive<VP8::EncodingContext>(packet, [](RTC::RTP::Packet* p) { VP8::ProcessRtpPacket(p); });
		Receive<VP9::EncodingContext>(packet, [](RTC::RTP::Packet* p) { VP9::ProcessRtpPacket(p); });
		Receive<Opus::EncodingContext>(packet, [](RTC::RTP::Packet* p) { Opus::ProcessRtpPacket(p); });
		Receive<H264::EncodingContext>(
			packet, [&structure](RTC::RTP::Packet* p) { H264::ProcessRtpPacket(p, structure); });
		Receive<AV1::EncodingContext>(
			packet, [&structure](RTC::RTP::Packet* p) { AV1::ProcessRtpPacket(p, structure); });
	}

	// The dependency-descriptor parser on raw bytes: the whole input (which may
	// carry a structure), then its first three bytes against what it left, and
	// a rewrite of whatever parsed within the structure's layers.
	inline void FuzzDependencyDescriptor(const uint8_t* data, size_t size)
	{
		using RTC::RTP::Codecs::DependencyDescriptor;

		std::unique_ptr<Structure> structure;
		auto whole = DependencyDescriptor::Parse(data, size, nullptr, structure);

		if (whole)
		{
			whole->Dump(0);
		}

		auto frame = DependencyDescriptor::Parse(data, size < 3u ? size : 3u, nullptr, structure);

		if (frame)
		{
			frame->Dump(0);
			frame->UpdateActiveDecodeTargets(
				structure->spatialLayers / 2u, structure->temporalLayers / 2u);

			size_t length { 0u };
			const uint8_t* bytes = frame->Serialize(length);
			auto again = DependencyDescriptor::Parse(bytes, length, nullptr, structure);

			Check(again != nullptr && again->GetTemplateId() == frame->GetTemplateId());
		}
	}
} // namespace RtpCodecsFuzzing
