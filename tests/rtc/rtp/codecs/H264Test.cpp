/*
 * Checks how the H264 handler marks key frames and temporal layers, first from the NAL unit bytes
 * and then from a dependency descriptor, and how an encoding context forwards or drops packets by
 * temporal layer. Each test builds packets over PacketHelpers::Storage, runs
 * H264::ProcessRtpPacket with a Structure pointer kept across calls, and then reads the packet's
 * getters or calls ProcessPayload with a context. That pointer is the state the packets share: a
 * later packet's template id is resolved against the structure an earlier packet carried, so
 * packets must be processed in stream order.
 */
#include "rtc/rtp/codecs/H264.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"
#include "tests/rtc/rtp/codecs/DependencyDescriptorWriter.hpp"

using namespace CodecHelpers;
using H264 = RTC::RTP::Codecs::H264;
using Structure = RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure;
namespace Writer = DependencyDescriptorWriter;

TEST(RtpCodecsH264, KeyFrameFromNalUnits)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		bool keyFrame;
	};

	// Per these expectations, a key frame needs an SPS with at least one byte after its header,
	// whether alone, inside STAP-A or as the first FU-A/FU-B fragment; an IDR slice alone gives
	// false, and so does a STAP-A whose first size runs past the end.
	const Case cases[] = {
		{ "SPS alone, one byte", { 0x67 }, false },
		{ "SPS", { 0x67, 0x42 }, true },
		{ "IDR slice", { 0x65, 0x88 }, false },
		{ "STAP-A, SPS second", { 0x78, 0x00, 0x02, 0x65, 0x88, 0x00, 0x03, 0x67, 0x42, 0x00 }, true },
		{ "STAP-A, SPS first", { 0x78, 0x00, 0x03, 0x67, 0x42, 0x00 }, true },
		{ "STAP-A, size past the end",
			{ 0x78, 0x00, 0x09, 0x65, 0x88, 0x00, 0x03, 0x67, 0x42 },
			false },
		{ "STAP-A, no SPS", { 0x78, 0x00, 0x02, 0x09, 0x10, 0x00, 0x02, 0x68, 0xCE }, false },
		{ "STAP-A, sizes only", { 0x78, 0x00, 0x00 }, false },
		{ "FU-A start of SPS", { 0x7C, 0x87 }, true },
		{ "FU-A start and end of SPS", { 0x7C, 0xC7 }, true },
		{ "FU-A middle of SPS", { 0x7C, 0x07 }, false },
		{ "FU-A start of IDR", { 0x7C, 0x85 }, false },
		{ "FU-B start of SPS", { 0x7D, 0x87, 0x00, 0x00 }, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(H264::IsKeyFrame(c.bytes.data(), c.bytes.size()), c.keyFrame);

		// Every packet gets a handler, which answers with the same rule.
		PacketHelpers::Storage storage;
		auto packet = MakePacket(storage, c.bytes);
		std::unique_ptr<Structure> structure;

		// No descriptor is attached, so the handler falls back to the NAL units and must agree
		// with the static IsKeyFrame; the temporal layer then stays 0.
		H264::ProcessRtpPacket(packet.get(), structure);
		EXPECT_EQ(packet->IsKeyFrame(), c.keyFrame);
		EXPECT_EQ(packet->GetTemporalLayer(), 0u);
	}
}

// With a dependency descriptor the frame and layer facts come from it, not
// from the NAL units; the spatial layer is never reported.
TEST(RtpCodecsH264, LayersFromTheDependencyDescriptor)
{
	const auto l3t3 = Writer::L3T3();
	std::unique_ptr<Structure> structure;
	PacketHelpers::Storage keyStorage;
	PacketHelpers::Storage frameStorage;

	auto key =
		MakePacketWithDescriptor(keyStorage, Writer::Write(Writer::Frame().With(l3t3)), { 0x61, 0x00 });
	// Its payload is the bytes of the "SPS" case above, yet with a descriptor present it is not a
	// key frame.
	auto frame = MakePacketWithDescriptor(
		frameStorage, Writer::Write(Writer::Frame().Template(5).Start(false)), { 0x67, 0x42 });

	ASSERT_NE(key, nullptr);
	ASSERT_NE(frame, nullptr);
	H264::ProcessRtpPacket(key.get(), structure);
	H264::ProcessRtpPacket(frame.get(), structure);

	EXPECT_TRUE(key->IsKeyFrame());
	EXPECT_FALSE(frame->IsKeyFrame());
	EXPECT_EQ(frame->GetTemporalLayer(), 2u);
	EXPECT_EQ(frame->GetSpatialLayer(), 0u);

	TestLogSink sink;

	// A descriptor parsed from no data still dumps, with both frame flags and both layers 0 and no
	// key frame; the sink made just before collects the log lines.
	H264::Parse(nullptr, 0, nullptr)->Dump(0);

	const std::vector<std::string> expected = {
		"X<H264::PayloadDescriptor>", "X  startOfFrame:0|endOfFrame:0", "X  spatialLayer:0",
		"X  temporalLayer:0",         "X  isKeyFrame: false",           "X</H264::PayloadDescriptor>",
	};

	EXPECT_EQ(sink.lines, expected);
}

TEST(RtpCodecsH264, TemporalLayersSwitchAtAnyPacket)
{
	const auto l1t3 = Writer::L1T3();
	std::unique_ptr<Structure> structure;
	std::vector<std::unique_ptr<RTC::RTP::Packet>> packets;
	// All four storages are made up front and never resized, so each one stays at a fixed address
	// while its packet lives.
	std::vector<PacketHelpers::Storage> storages(4);

	// Templates 1, 2 and 3 of L1T3 are temporal layers 0, 1 and 2.
	packets.push_back(
		MakePacketWithDescriptor(storages[0], Writer::Write(Writer::Frame().With(l1t3)), { 0x65 }));

	for (uint8_t id { 1u }; id <= 3u; ++id)
	{
		packets.push_back(MakePacketWithDescriptor(
			storages[id], Writer::Write(Writer::Frame().Template(id)), { 0x41 }));
	}

	for (auto& packet : packets)
	{
		H264::ProcessRtpPacket(packet.get(), structure);
	}

	// With the target at 1 (the last argument), layers 0 and 1 are forwarded and become current at
	// once, with no switching point needed, while layer 2 is dropped and leaves the current layer
	// at 1.
	auto context = MakeContext<H264::EncodingContext>(1, 3, 0, 1);
	bool marker { false };

	EXPECT_TRUE(packets[1]->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
	EXPECT_TRUE(packets[2]->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);
	EXPECT_FALSE(packets[3]->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);

	// Lowering the target acts on the very next packet: the layer-0 packet is forwarded and the
	// current layer falls to 0; the marker is never set.
	context->SetTargetTemporalLayer(0);
	EXPECT_TRUE(packets[1]->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
	EXPECT_FALSE(marker);

	// Nothing to re-synchronise, nothing rewritten.
	context->SyncRequired();
	EXPECT_EQ(packets[1]->GetPayloadEncoder(), nullptr);
}

TEST(RtpCodecsH264DeathTest, NegativeTargetAborts)
{
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, { 0x65, 0x88 });
	// The last argument -1 leaves the target temporal layer unset, which ProcessPayload treats as
	// a broken precondition and aborts with the message matched below.
	auto context = MakeContext<H264::EncodingContext>(1, 1, 0, -1);
	std::unique_ptr<Structure> structure;
	bool marker { false };

	H264::ProcessRtpPacket(packet.get(), structure);

	EXPECT_DEATH(
		packet->ProcessPayload(context.get(), marker),
		"H264::Process.*target temporal layer cannot be -1");
}
