#pragma once

// Packets and contexts for the codec tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

namespace CodecHelpers
{
	using Bytes = PacketHelpers::Bytes;

	// The id that the tests give the dependency-descriptor element.
	constexpr uint8_t DependencyDescriptorId { 7u };

	// A packet of the given payload in a buffer with `room` spare bytes.
	inline std::unique_ptr<RTC::RTP::Packet>
	MakePacket(PacketHelpers::Storage& storage, const Bytes& payload, size_t room = 64)
	{
		return PacketHelpers::Parse(
			storage, PacketHelpers::Concat({ PacketHelpers::Header(), payload }), room);
	}

	// A packet whose two-byte extension block carries `descriptor` as the
	// dependency-descriptor element.
	inline std::unique_ptr<RTC::RTP::Packet> MakePacketWithDescriptor(
		PacketHelpers::Storage& storage, const Bytes& descriptor, const Bytes& payload)
	{
		Bytes values = { DependencyDescriptorId, static_cast<uint8_t>(descriptor.size()) };

		values.insert(values.end(), descriptor.begin(), descriptor.end());
		values.resize((values.size() + 3u) / 4u * 4u, 0u);

		const auto words = static_cast<uint8_t>(values.size() / 4u);
		auto packet = PacketHelpers::Parse(
			storage, PacketHelpers::Concat(
								 { PacketHelpers::Header(0x90), { 0x10, 0x00, 0x00, words }, values, payload }));

		if (packet)
		{
			RTC::RTP::HeaderExtensionIds ids;

			ids.dependencyDescriptor = DependencyDescriptorId;
			packet->AssignExtensionIds(ids);
		}

		return packet;
	}

	template <typename Context>
	std::unique_ptr<Context> MakeContext(
		uint8_t spatialLayers, uint8_t temporalLayers, int16_t targetSpatial, int16_t targetTemporal,
		bool ksvc = false)
	{
		RTC::RTP::Codecs::EncodingContext::Params params;

		params.spatialLayers = spatialLayers;
		params.temporalLayers = temporalLayers;
		params.ksvc = ksvc;

		auto context = std::make_unique<Context>(params);

		context->SetTargetSpatialLayer(targetSpatial);
		context->SetTargetTemporalLayer(targetTemporal);

		return context;
	}
} // namespace CodecHelpers
