/*
 * Tests AV1 forwarding decisions per consumer over packets that carry a dependency descriptor.
 * Av1Stream writes each frame with the L3T3 template structure and runs AV1::ProcessRtpPacket on
 * it with a shared holder, so the key frame's structure lets later frames be read. Send then calls
 * ProcessPayload with an EncodingContext and returns whether the packet is forwarded and whether
 * it gets the marker. A context's current layers move only as packets are sent through it, so the
 * order of frames in each test matters.
 */
#include "rtc/rtp/codecs/AV1.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"
#include "tests/rtc/rtp/codecs/DependencyDescriptorWriter.hpp"

using namespace CodecHelpers;
using AV1 = RTC::RTP::Codecs::AV1;
using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;
using Structure = DependencyDescriptor::TemplateDependencyStructure;
namespace Writer = DependencyDescriptorWriter;

namespace
{
	// AV1 packets of one stream with the L3T3 structure: frame (s, t) uses
	// template s * 3 + t; a key frame carries the structure.
	class Av1Stream
	{
	public:
		// Frame numbers rise by one per call; end false leaves the frame unfinished, which keeps
		// switches that wait for a frame end from happening.
		RTC::RTP::Packet* Frame(uint8_t spatial, uint8_t temporal, bool key = false, bool end = true)
		{
			auto frame = Writer::Frame()
										 .Template(static_cast<uint8_t>(spatial * 3u + temporal))
										 .Number(this->frameNumber++)
										 .End(end);

			if (key)
			{
				frame.With(this->structure);
			}

			// Storage and packet are each owned through unique_ptr, so the returned pointer and
			// the bytes behind it stay put while the vectors grow, for the lifetime of the stream.
			this->storages.push_back(std::make_unique<PacketHelpers::Storage>());
			this->packets.push_back(
				MakePacketWithDescriptor(*this->storages.back(), Writer::Write(frame), { 0xAA }));

			auto* packet = this->packets.back().get();

			// The holder carries the structure from the key frame to the later frames of this
			// stream.
			AV1::ProcessRtpPacket(packet, this->holder);

			return packet;
		}

	public:
		const Writer::Structure structure { Writer::L3T3() };
		std::unique_ptr<Structure> holder;

	private:
		std::vector<std::unique_ptr<PacketHelpers::Storage>> storages;
		std::vector<std::unique_ptr<RTC::RTP::Packet>> packets;
		uint16_t frameNumber { 0u };
	};

	struct Result
	{
		bool forwarded;
		bool marker;
	};

	Result Send(RTC::RTP::Codecs::EncodingContext* context, RTC::RTP::Packet* packet)
	{
		Result result { false, false };

		result.forwarded = packet->ProcessPayload(context, result.marker);

		return result;
	}
} // namespace

TEST(RtpCodecsAV1, PacketsWithoutAUsableDescriptorGetNoHandler)
{
	std::unique_ptr<Structure> holder;
	auto context = MakeContext<AV1::EncodingContext>(1, 1, 0, 0);
	PacketHelpers::Storage plainStorage;
	PacketHelpers::Storage unknownStorage;
	auto plain = MakePacket(plainStorage, { 0xAA });
	// A 3-byte descriptor before any structure arrived.
	auto unknown = MakePacketWithDescriptor(unknownStorage, { 0xC0, 0x00, 0x01 }, { 0xAA });
	bool marker { false };

	// Neither packet gets a handler: the plain one lacks a descriptor, the other has no structure
	// to be read with.
	AV1::ProcessRtpPacket(plain.get(), holder);
	AV1::ProcessRtpPacket(unknown.get(), holder);

	// Forwarded by every consumer, as received.
	EXPECT_TRUE(plain->ProcessPayload(context.get(), marker));
	EXPECT_TRUE(unknown->ProcessPayload(context.get(), marker));
	EXPECT_FALSE(marker);
	EXPECT_FALSE(unknown->IsKeyFrame());
}

TEST(RtpCodecsAV1, StartsAtAKeyFrame)
{
	Av1Stream stream;
	auto* key = stream.Frame(0, 0, true);
	auto* upper = stream.Frame(1, 0);
	auto* delta = stream.Frame(0, 2);

	// A consumer that starts after the key frame waits for the next one.
	auto context = MakeContext<AV1::EncodingContext>(3, 3, 1, 2);

	EXPECT_FALSE(Send(context.get(), upper).forwarded);
	EXPECT_FALSE(Send(context.get(), delta).forwarded);
	// No current layer yet, shown as -1, until a key frame arrives.
	EXPECT_EQ(context->GetCurrentSpatialLayer(), -1);

	ASSERT_TRUE(key->IsKeyFrame());
	EXPECT_TRUE(Send(context.get(), key).forwarded);
	// The key frame sets the current spatial layer to the target 1 and the temporal layer to its
	// own 0.
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 1);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);

	const auto top = Send(context.get(), upper);

	EXPECT_TRUE(top.forwarded);
	// Frames of the target spatial layer get the marker, as in the series test below.
	EXPECT_TRUE(top.marker);
}

TEST(RtpCodecsAV1, SpatialDownAtTheEndOfATargetLayerFrame)
{
	Av1Stream stream;
	auto context = MakeContext<AV1::EncodingContext>(3, 3, 0, 0);

	stream.Frame(0, 0, true);
	// Current layers are set above the 0:0 target by hand, so the test starts mid-stream at
	// spatial layer 1.
	context->SetCurrentSpatialLayer(1);
	context->SetCurrentTemporalLayer(0);

	// An unfinished layer-0 frame does not switch down, so layer 1 is still forwarded next.
	const auto notEnded = Send(context.get(), stream.Frame(0, 0, false, false));

	EXPECT_TRUE(notEnded.forwarded);
	EXPECT_FALSE(notEnded.marker);
	EXPECT_TRUE(Send(context.get(), stream.Frame(1, 0)).forwarded);

	const auto ended = Send(context.get(), stream.Frame(0, 0));

	EXPECT_TRUE(ended.forwarded);
	EXPECT_TRUE(ended.marker);
	// The finished layer-0 frame carries the marker and moves the current layer down to the
	// target, after which layer 1 is refused.
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
	EXPECT_FALSE(Send(context.get(), stream.Frame(1, 0)).forwarded);
}

TEST(RtpCodecsAV1, TemporalLayersUpAtOnceDownAtTheEndOfATargetFrame)
{
	Av1Stream stream;
	auto context = MakeContext<AV1::EncodingContext>(3, 3, 0, 1);

	stream.Frame(0, 0, true);
	context->SetCurrentSpatialLayer(0);
	context->SetCurrentTemporalLayer(0);

	// Below the target, any higher layer is taken at once, even one above it;
	// a frame of the target layer that ends brings it back to the target.
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 2)).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 2);
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 2)).forwarded);
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 1)).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);
	// Once back at the target 1, layer 2 is no longer taken.
	EXPECT_FALSE(Send(context.get(), stream.Frame(0, 2)).forwarded);

	context->SetTargetTemporalLayer(2);
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 2)).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 2);

	// Down at the end of a frame of the target layer.
	context->SetTargetTemporalLayer(0);
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 2)).forwarded);
	EXPECT_TRUE(Send(context.get(), stream.Frame(0, 0)).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
	EXPECT_FALSE(Send(context.get(), stream.Frame(0, 1)).forwarded);
}

TEST(RtpCodecsAV1, TooHighLayersAreRefused)
{
	Av1Stream stream;
	// Two spatial and three temporal layers, so spatial layer 2 is out of range.
	auto context = MakeContext<AV1::EncodingContext>(2, 3, 1, 2);
	PacketHelpers::LogCapture log;

	stream.Frame(0, 0, true);
	EXPECT_FALSE(Send(context.get(), stream.Frame(2, 1)).forwarded);
	EXPECT_TRUE(log.Contains("too high packet layers 2:1"));
}

// Every spatial and temporal target over an L3T3 stream: four temporal units
// per temporal period (0 2 1 2), three spatial frames per temporal unit. The
// upgrade from layer 0 goes to layer 2 at unit 1, also for a target of 1; the
// ended layer-1 frame of unit 2 brings it down to the target.
TEST(RtpCodecsAV1, L3T3SeriesPerTarget)
{
	static constexpr uint8_t pattern[4] = { 0, 2, 1, 2 };

	for (int16_t targetSpatial { 0 }; targetSpatial < 3; ++targetSpatial)
	{
		for (int16_t targetTemporal { 0 }; targetTemporal < 3; ++targetTemporal)
		{
			SCOPED_TRACE(::testing::Message() << "target " << targetSpatial << ":" << targetTemporal);
			Av1Stream stream;
			auto context = MakeContext<AV1::EncodingContext>(3, 3, targetSpatial, targetTemporal);

			for (uint8_t unit { 0u }; unit < 12u; ++unit)
			{
				for (uint8_t spatial { 0u }; spatial < 3u; ++spatial)
				{
					const uint8_t temporal = pattern[unit % 4u];
					// Unit 1 is the first to carry layer 2 while the current layer is 0; it is
					// forwarded whenever the temporal target is above 0. For a target of 0 the
					// current layer already equals the target, so nothing above it is taken.
					const bool firstUpgrade = unit == 1u && targetTemporal > 0;
					const bool wanted =
						spatial <= targetSpatial && (temporal <= targetTemporal || firstUpgrade);
					// Only the first frame, unit 0 at spatial 0, is a key frame carrying the
					// structure.
					const auto result =
						Send(context.get(), stream.Frame(spatial, temporal, unit == 0u && spatial == 0u));

					ASSERT_EQ(result.forwarded, wanted)
						<< "unit " << int { unit } << " layer " << int { spatial } << ":" << int { temporal };
					// For target 2:1, unit 2 forwards all three spatial frames of temporal layer 1
					// and marks only the third.
					EXPECT_EQ(result.marker, wanted && spatial == targetSpatial);
				}
			}

			// After twelve units, three full periods, both current layers equal the targets.
			EXPECT_EQ(context->GetCurrentSpatialLayer(), targetSpatial);
			EXPECT_EQ(context->GetCurrentTemporalLayer(), targetTemporal);
		}
	}
}

// The active decode targets are rewritten in the packet the handler serves
// last: after a clone, the clone.
TEST(RtpCodecsAV1, EncodeRewritesTheMostRecentClone)
{
	Av1Stream stream;

	stream.Frame(0, 0, true);

	auto* frame = stream.Frame(0, 2);
	const auto original = PacketHelpers::BytesOf(*frame);
	std::vector<uint8_t> buffer(frame->GetLength() + 32u);
	// The clone gets its own buffer, 32 bytes longer than the packet, so the check below can show
	// the original's bytes unchanged after encoding.
	std::unique_ptr<RTC::RTP::Packet> clone(frame->Clone(buffer.data(), buffer.size()));

	// No operation records limits, so a send stores no encoder.
	EXPECT_EQ(frame->GetPayloadEncoder(), nullptr);

	// Encoding the clone with this encoder yields the active decode targets bitmask 0b11 read back
	// below, while the frame keeps its temporal layer 2.
	AV1::PayloadDescriptor::Encoder encoder(0, 1);

	clone->EncodePayload(&encoder);

	EXPECT_EQ(PacketHelpers::BytesOf(*frame), original);

	std::unique_ptr<DependencyDescriptor> rewritten;

	// Read with the stream's holder, since this delta frame carries no structure of its own.
	ASSERT_TRUE(clone->ReadDependencyDescriptor(rewritten, stream.holder));
	EXPECT_EQ(rewritten->GetActiveDecodeTargetsBitmask(), 0b11u);
	EXPECT_EQ(rewritten->GetTemporalLayer(), 2u);
}

TEST(RtpCodecsAV1, DumpNestsTheDependencyDescriptor)
{
	Av1Stream stream;

	stream.Frame(0, 0, true);

	auto* packet = stream.Frame(1, 1);
	std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

	ASSERT_TRUE(packet->ReadDependencyDescriptor(dependencyDescriptor, stream.holder));

	// Parse takes the descriptor out of the unique_ptr and leaves it null, so the second Parse at
	// the end gets nothing.
	const auto descriptor = AV1::Parse(dependencyDescriptor);
	TestLogSink sink;

	ASSERT_NE(descriptor, nullptr);
	EXPECT_EQ(dependencyDescriptor, nullptr);
	EXPECT_EQ(descriptor->spatialLayer, 1u);
	EXPECT_EQ(descriptor->temporalLayer, 1u);
	EXPECT_FALSE(descriptor->isKeyFrame);

	descriptor->Dump(0);

	ASSERT_GE(sink.lines.size(), 4u);
	EXPECT_EQ(sink.lines.front(), "X<AV1::PayloadDescriptor>");
	EXPECT_EQ(sink.lines[1], "X  <DependencyDescriptor>");
	EXPECT_EQ(sink.lines[7], "X    spatialLayer: 1");
	EXPECT_EQ(sink.lines.back(), "X</AV1::PayloadDescriptor>");

	// An empty holder gives nothing.
	EXPECT_EQ(AV1::Parse(dependencyDescriptor), nullptr);
}

TEST(RtpCodecsAV1DeathTest, NegativeTargetsAbort)
{
	Av1Stream stream;
	auto* key = stream.Frame(0, 0, true);
	auto noSpatial = MakeContext<AV1::EncodingContext>(1, 1, -1, 0);
	auto noTemporal = MakeContext<AV1::EncodingContext>(1, 1, 0, -1);

	// Each target of -1 aborts when the key frame is processed, with a message naming
	// AV1::Process.
	EXPECT_DEATH(Send(noSpatial.get(), key), "AV1::Process.*target spatial layer cannot be -1");
	EXPECT_DEATH(Send(noTemporal.get(), key), "AV1::Process.*target temporal layer cannot be -1");
}
