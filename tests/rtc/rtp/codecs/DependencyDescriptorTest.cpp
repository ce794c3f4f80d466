/*
 * Exercises parsing of dependency-descriptor elements built by the writer helper against one
 * structure holder per stream. A frame carrying a structure fills the holder, and later plain
 * frames are read against it, so the tests parse a structure-bearing frame first. The tests cover
 * layer ids, active decode-target bitmasks, dumps, malformed and truncated input, and the listener
 * path. Through that path, a narrowed set of decode targets rewrites the element and hands the new
 * bytes either to a recording listener or back into the packet that carried it.
 */
#include "rtc/rtp/codecs/DependencyDescriptor.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"
#include "tests/rtc/rtp/codecs/DependencyDescriptorWriter.hpp"

using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;
using Structure = DependencyDescriptor::TemplateDependencyStructure;
namespace Writer = DependencyDescriptorWriter;

namespace
{
	// Collects every element that a descriptor hands back after a rewrite, so tests can count the
	// rewrites, compare the bytes and parse the bytes again.
	class RecordingListener : public DependencyDescriptor::Listener
	{
	public:
		void OnDependencyDescriptorUpdated(const uint8_t* data, size_t length) override
		{
			// Stores a copy of the bytes, so later checks do not rely on the caller's buffer
			// staying alive or unchanged.
			this->updates.emplace_back(data, data + length);
		}

	public:
		// One entry per callback, in call order; a size of 1 proves exactly one rewrite happened.
		std::vector<std::vector<uint8_t>> updates;
	};

	// The holder is taken by reference so that a key frame's structure stays in it for the
	// following calls; the listener defaults to none for tests that do not watch rewrites.
	std::unique_ptr<DependencyDescriptor> Parse(
		const std::vector<uint8_t>& bytes, std::unique_ptr<Structure>& holder,
		DependencyDescriptor::Listener* listener = nullptr)
	{
		return DependencyDescriptor::Parse(bytes.data(), bytes.size(), listener, holder);
	}

	// Substring match over all captured log lines; returns false when nothing was logged.
	bool HasLine(const std::vector<std::string>& lines, const std::string& text)
	{
		for (const auto& line : lines)
		{
			if (line.find(text) != std::string::npos)
			{
				return true;
			}
		}

		return false;
	}
} // namespace

TEST(RtpCodecsDependencyDescriptor, PlainFrameNeedsAStructure)
{
	const std::vector<uint8_t> plain = { 0x80, 0x01, 0x02 }; // start, template 0, frame 0x0102
	std::unique_ptr<Structure> holder;

	// With no structure to look template 0 up in, a plain frame cannot be read.
	EXPECT_EQ(Parse(plain, holder), nullptr);
	// The holder exists from the first parse on, still without templates.
	ASSERT_NE(holder, nullptr);
	EXPECT_TRUE(holder->templateLayers.empty());

	const auto l1t3 = Writer::L1T3();
	// A key frame with the L1T3 structure fills the holder, after which the same three bytes
	// parse.
	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(l1t3)), holder), nullptr);

	const auto descriptor = Parse(plain, holder);

	ASSERT_NE(descriptor, nullptr);
	EXPECT_TRUE(descriptor->IsStartOfFrame());
	// 0x80 sets only the start flag; the end flag and the six template-id bits are all zero.
	EXPECT_FALSE(descriptor->IsEndOfFrame());
	EXPECT_EQ(descriptor->GetFrameNumber(), 0x0102);
	EXPECT_FALSE(descriptor->IsKeyFrame());
	// A plain three-byte frame carries no extended fields, so it reports no bitmask.
	EXPECT_FALSE(descriptor->GetActiveDecodeTargetsBitmask().has_value());
}

TEST(RtpCodecsDependencyDescriptor, L1T3Structure)
{
	const auto l1t3 = Writer::L1T3();
	std::unique_ptr<Structure> holder;

	const auto key = Parse(Writer::Write(Writer::Frame().Number(7).With(l1t3)), holder);

	ASSERT_NE(key, nullptr);
	EXPECT_TRUE(key->IsKeyFrame());
	// A structure without an explicit bitmask makes all 3 decode targets active: 0b111.
	EXPECT_EQ(key->GetActiveDecodeTargetsBitmask(), 0b111u);
	EXPECT_EQ(key->GetDecodeTargetProtectedByChain(), (std::vector<uint8_t> { 0, 0, 0 }));
	// The holder keeps zero-based ids, so L1T3 gives spatial 0 and temporal 2.
	EXPECT_EQ(holder->spatialLayers, 0u);
	EXPECT_EQ(holder->temporalLayers, 2u);
	EXPECT_EQ(holder->decodeTargetCount, 3u);
	ASSERT_EQ(holder->templateLayers.size(), 5u);

	using DTI = DependencyDescriptor::DecodeTargetIndication;
	// Index 2 is the first T1 template of the writer's L1T3 structure.
	const auto& t1 = holder->templateLayers[2];

	EXPECT_EQ(t1.temporalLayerId, 1u);
	EXPECT_EQ(
		t1.decodeTargetIndications,
		(std::vector<DTI> { DTI::NOT_PRESENT, DTI::DISCARDABLE, DTI::SWITCH }));
	EXPECT_EQ(t1.frameDiffs, (std::vector<uint8_t> { 2 }));
	EXPECT_EQ(holder->templateLayers[4].frameDiffChains, (std::vector<uint8_t> { 3 }));

	// A 3-byte frame of each template reports that template's layers.
	const uint32_t temporal[5] = { 0, 0, 1, 2, 2 };

	// Each plain frame names a template by id, and its layers come from that template in the
	// holder.
	for (uint8_t id { 0u }; id < 5u; ++id)
	{
		SCOPED_TRACE(::testing::Message() << "template " << int { id });
		const auto frame = Parse(Writer::Write(Writer::Frame().Template(id)), holder);

		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(frame->GetTemplateId(), id);
		EXPECT_EQ(frame->GetSpatialLayer(), 0u);
		EXPECT_EQ(frame->GetTemporalLayer(), temporal[id]);
	}

	// L1T3 has templates 0 to 4 only, so id 5 is refused.
	EXPECT_EQ(Parse(Writer::Write(Writer::Frame().Template(5)), holder), nullptr);
}

TEST(RtpCodecsDependencyDescriptor, L3T3StructureWithResolutionsAndActiveTargets)
{
	const auto l3t3 = Writer::L3T3();
	std::unique_ptr<Structure> holder;

	// The bitmask follows the render resolutions: it must be read after them.
	const auto key = Parse(Writer::Write(Writer::Frame().With(l3t3).Active(0b000111111u)), holder);

	ASSERT_NE(key, nullptr);
	EXPECT_EQ(key->GetActiveDecodeTargetsBitmask(), 0b000111111u);
	EXPECT_EQ(holder->spatialLayers, 2u);
	EXPECT_EQ(holder->temporalLayers, 2u);
	EXPECT_EQ(holder->decodeTargetCount, 9u);
	// Nine templates, one per spatial and temporal pair, matching the nine decode targets.
	ASSERT_EQ(holder->templateLayers.size(), 9u);
	// Each spatial layer's three targets are protected by that layer's chain, giving chains 0, 0,
	// 0, 1, 1, 1, 2, 2, 2.
	EXPECT_EQ(
		key->GetDecodeTargetProtectedByChain(), (std::vector<uint8_t> { 0, 0, 0, 1, 1, 1, 2, 2, 2 }));

	for (uint8_t id { 0u }; id < 9u; ++id)
	{
		SCOPED_TRACE(::testing::Message() << "template " << int { id });
		const auto& expected = l3t3.templates[id];
		const auto& parsed = holder->templateLayers[id];

		EXPECT_EQ(parsed.spatialLayerId, expected.spatialId);
		EXPECT_EQ(parsed.temporalLayerId, expected.temporalId);
		EXPECT_EQ(parsed.frameDiffs, expected.frameDiffs);
		EXPECT_EQ(parsed.frameDiffChains, expected.chainDiffs);

		const auto frame = Parse(Writer::Write(Writer::Frame().Template(id)), holder);

		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(frame->GetSpatialLayer(), expected.spatialId);
		EXPECT_EQ(frame->GetTemporalLayer(), expected.temporalId);
	}

	// A later frame carries only a bitmask, read with the stream's 9 targets.
	const auto frame = Parse(Writer::Write(Writer::Frame().Template(4).Active(0b1u, 9)), holder);

	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(frame->GetActiveDecodeTargetsBitmask(), 0b1u);
	EXPECT_EQ(frame->GetSpatialLayer(), 1u);
	EXPECT_EQ(frame->GetTemporalLayer(), 1u);
}

// Frame template ids are read relative to the structure's offset, modulo 64.
TEST(RtpCodecsDependencyDescriptor, TemplateIdOffsetWrapsModulo64)
{
	auto structure = Writer::L1T3();
	std::unique_ptr<Structure> holder;

	// Seven templates so that index 6 exists.
	structure.templates.push_back({ 0u, 2u, "--D", { 1u }, { 1u } });
	structure.templates.push_back({ 0u, 2u, "--D", { 1u }, { 1u } });
	structure.templateIdOffset = 60u;

	// With offset 60, the key frame's template id 60 is template index 0.
	ASSERT_NE(Parse(Writer::Write(Writer::Frame().Template(60).With(structure)), holder), nullptr);

	const auto frame = Parse(Writer::Write(Writer::Frame().Template(2)), holder);

	ASSERT_NE(frame, nullptr);
	// (2 + 64 - 60) mod 64 = 6, the seventh template added above.
	EXPECT_EQ(frame->GetTemplateId(), 6u);
	EXPECT_EQ(frame->GetTemporalLayer(), 2u);
}

TEST(RtpCodecsDependencyDescriptor, TemplateLayersFromNextLayerIdc)
{
	Writer::Structure structure;

	structure.decodeTargetCount = 1u;
	// Spatial 0 with temporal 0, 1 and 2, then spatial 1 with temporal 0 and 1; the writer encodes
	// each step as a next-layer indication.
	structure.templates = {
		{ 0u, 0u, "S", {}, {} }, { 0u, 1u, "S", {}, {} }, { 0u, 2u, "S", {}, {} },
		{ 1u, 0u, "S", {}, {} }, { 1u, 1u, "S", {}, {} },
	};

	std::unique_ptr<Structure> holder;

	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(structure)), holder), nullptr);
	ASSERT_EQ(holder->templateLayers.size(), 5u);
	// Template 3 opens spatial layer 1, so its temporal id starts again at 0.
	EXPECT_EQ(holder->templateLayers[3].spatialLayerId, 1u);
	EXPECT_EQ(holder->templateLayers[3].temporalLayerId, 0u);
	// The last template's ids, not the highest temporal id seen.
	EXPECT_EQ(holder->spatialLayers, 1u);
	EXPECT_EQ(holder->temporalLayers, 1u);
}

TEST(RtpCodecsDependencyDescriptor, ThirtyTwoDecodeTargetsAllActive)
{
	Writer::Structure structure;

	structure.decodeTargetCount = 32u;
	structure.templates = { { 0u, 0u, std::string(32, 'S'), {}, {} } };

	std::unique_ptr<Structure> holder;
	const auto key = Parse(Writer::Write(Writer::Frame().With(structure)), holder);

	ASSERT_NE(key, nullptr);
	// With 32 targets, every bit of the 32-bit mask is set.
	EXPECT_EQ(key->GetActiveDecodeTargetsBitmask(), 0xFFFFFFFFu);
}

// Written by hand: one template whose frame diffs are 1 0010 1 0000 0.
TEST(RtpCodecsDependencyDescriptor, FrameDiffsByteExact)
{
	const std::vector<uint8_t> bytes = { 0xC0, 0x00, 0x01, 0x80, 0x00, 0xE9, 0x40, 0x00 };
	std::unique_ptr<Structure> holder;
	// Captures the log lines that Dump writes, so HasLine can search them.
	TestLogSink sink;

	const auto key = Parse(bytes, holder);

	ASSERT_NE(key, nullptr);
	ASSERT_EQ(holder->templateLayers.size(), 1u);
	// Each diff follows a continue flag as its value minus one in four bits: 0010 gives 3, 0000
	// gives 1, and the final 0 ends the list.
	EXPECT_EQ(holder->templateLayers[0].frameDiffs, (std::vector<uint8_t> { 3, 1 }));
	// The structure declares no chains, so no decode target is protected by one.
	EXPECT_TRUE(key->GetDecodeTargetProtectedByChain().empty());

	key->Dump(0);

	EXPECT_TRUE(HasLine(sink.lines, "X      <FrameDependencyTemplate>"));
	EXPECT_TRUE(HasLine(sink.lines, "  decodeTargetIndications: S"));
	EXPECT_TRUE(HasLine(sink.lines, "  frameDiffs: 3,1"));
	EXPECT_TRUE(
		HasLine(sink.lines, "  activeDecodeTargetsBitmask: 00000000000000000000000000000001"));
}

TEST(RtpCodecsDependencyDescriptor, DumpOmitsAbsentBlocks)
{
	const auto l1t3 = Writer::L1T3();
	std::unique_ptr<Structure> holder;

	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(l1t3)), holder), nullptr);

	const auto frame = Parse(Writer::Write(Writer::Frame().Template(2).Number(9)), holder);
	TestLogSink sink;

	ASSERT_NE(frame, nullptr);
	// Level 1 indents every line by two more spaces than level 0.
	frame->Dump(1);

	const std::vector<std::string> expected = {
		"X  <DependencyDescriptor>",  "X    startOfFrame: true",
		"X    endOfFrame: true",      "X    frameDependencyTemplateId: 2",
		"X    frameNumber: 9",        "X    templateId: 2",
		"X    spatialLayer: 0",       "X    temporalLayer: 1",
		"X  </DependencyDescriptor>",
	};

	// The exact match shows that a plain frame's dump has no structure, chain or bitmask block.
	EXPECT_EQ(sink.lines, expected);
}

TEST(RtpCodecsDependencyDescriptor, MalformedElementsGiveNothing)
{
	const auto l3t3 = Writer::L3T3();
	const auto full = Writer::Write(Writer::Frame().With(l3t3).Active(0x1FFu, 9));

	// Every cut of a structure-bearing element fails
	// cleanly; an element above 255 bytes is refused outright.
	for (size_t length { 0u }; length < full.size(); ++length)
	{
		SCOPED_TRACE(::testing::Message() << "length " << length);
		std::unique_ptr<Structure> holder;
		// Every proper prefix is tried, the empty one included, each with a fresh holder.
		const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));

		EXPECT_EQ(Parse(cut, holder), nullptr);
	}

	std::vector<uint8_t> tooLong(256, 0x00);
	std::unique_ptr<Structure> holder;

	// Parsing the full element first gives the holder a structure, so the refusal that follows
	// comes from the 256-byte length alone.
	ASSERT_NE(Parse(full, holder), nullptr);
	EXPECT_EQ(Parse(tooLong, holder), nullptr);
}

// A truncated structure must not leave the stream's structure half rewritten.
TEST(RtpCodecsDependencyDescriptor, TruncatedStructureKeepsThePreviousOne)
{
	const auto l1t3 = Writer::L1T3();
	const auto l3t3 = Writer::L3T3();
	std::unique_ptr<Structure> holder;

	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(l1t3)), holder), nullptr);

	auto truncated = Writer::Write(Writer::Frame().With(l3t3));

	// Ten bytes cut the L3T3 structure part way through.
	truncated.resize(10);
	EXPECT_EQ(Parse(truncated, holder), nullptr);

	// The counts are still the L1T3 ones: 3 targets and 5 templates.
	EXPECT_EQ(holder->decodeTargetCount, 3u);
	EXPECT_EQ(holder->templateLayers.size(), 5u);

	const auto frame = Parse(Writer::Write(Writer::Frame().Template(3)), holder);

	ASSERT_NE(frame, nullptr);
	// Template 3 of L1T3 is a T2 frame, so lookups still use the old structure.
	EXPECT_EQ(frame->GetTemporalLayer(), 2u);
}

TEST(RtpCodecsDependencyDescriptor, UpdateActiveDecodeTargetsRewritesTheElement)
{
	// Two spatial and three temporal layers: six decode targets.
	Writer::Structure structure;

	// Target index is spatial id times 3 plus temporal id, as the indication strings show.
	structure.decodeTargetCount = 6u;
	structure.templates = {
		{ 0u, 0u, "SSSSSS", {}, {} }, { 0u, 1u, "-SS-SS", {}, {} }, { 0u, 2u, "--S--S", {}, {} },
		{ 1u, 0u, "---SSS", {}, {} }, { 1u, 1u, "----SS", {}, {} }, { 1u, 2u, "-----S", {}, {} },
	};

	std::unique_ptr<Structure> holder;
	RecordingListener listener;

	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(structure)), holder), nullptr);

	// Only this frame gets the listener, so only its rewrite is recorded.
	auto frame = Parse(Writer::Write(Writer::Frame().Template(1).Number(0x1234)), holder, &listener);

	ASSERT_NE(frame, nullptr);
	// Spatial 0 with temporal up to 1 keeps targets 0 and 1: 0b000011.
	frame->UpdateActiveDecodeTargets(0, 1);

	// 24 mandatory bits, 5 flags (active set), 6 bitmask bits: 35 bits.
	ASSERT_EQ(listener.updates.size(), 1u);
	EXPECT_EQ(frame->GetActiveDecodeTargetsBitmask(), 0b000011u);
	EXPECT_EQ(listener.updates[0], (std::vector<uint8_t> { 0xC1, 0x12, 0x34, 0x40, 0x60 }));

	// The rewritten element parses back to the same frame and bitmask.
	const auto again = Parse(listener.updates[0], holder);

	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->GetFrameNumber(), 0x1234);
	EXPECT_EQ(again->GetTemporalLayer(), 1u);
	EXPECT_EQ(again->GetActiveDecodeTargetsBitmask(), 0b000011u);

	// Both spatial layers, all temporal layers: every bit.
	frame->UpdateActiveDecodeTargets(1, 2);
	EXPECT_EQ(frame->GetActiveDecodeTargetsBitmask(), 0b111111u);
}

TEST(RtpCodecsDependencyDescriptor, UpdateOnKeyFramePassesTheReceivedBytes)
{
	const auto l1t3 = Writer::L1T3();
	const auto bytes = Writer::Write(Writer::Frame().With(l1t3));
	std::unique_ptr<Structure> holder;
	RecordingListener first;
	RecordingListener second;

	// The first listener is given at parse time; the one set below replaces it.
	auto key = Parse(bytes, holder, &first);

	ASSERT_NE(key, nullptr);
	key->UpdateListener(&second);
	// A structure-bearing element is not re-encoded: the new listener gets the received bytes, and
	// the old one gets nothing.
	key->UpdateActiveDecodeTargets(0, 0);

	EXPECT_TRUE(first.updates.empty());
	ASSERT_EQ(second.updates.size(), 1u);
	EXPECT_EQ(second.updates[0], bytes);
}

// The packet reads its element against the stream's structure, becomes the
// listener of what it read, and takes the rewritten bytes back into the same
// element.
TEST(RtpCodecsDependencyDescriptor, ReadFromAndWrittenBackToThePacket)
{
	const auto l1t3 = Writer::L1T3();
	std::unique_ptr<Structure> holder;

	ASSERT_NE(Parse(Writer::Write(Writer::Frame().With(l1t3)), holder), nullptr);

	PacketHelpers::Storage storage;
	PacketHelpers::Storage unknownStorage;
	auto packet = CodecHelpers::MakePacketWithDescriptor(
		storage, Writer::Write(Writer::Frame().Template(2).Number(0x0A0B)), { 0xAA });
	// A template the stream's structure does not have.
	auto unknown = CodecHelpers::MakePacketWithDescriptor(
		unknownStorage, Writer::Write(Writer::Frame().Template(9)), { 0xAA });
	std::unique_ptr<DependencyDescriptor> descriptor;

	ASSERT_NE(packet, nullptr);
	ASSERT_NE(unknown, nullptr);

	// Without an id for the extension there is nothing to read.
	packet->AssignExtensionIds(RTC::RTP::HeaderExtensionIds {});
	// With no id assigned, the packet finds no element, and the out parameter stays null.
	EXPECT_FALSE(packet->ReadDependencyDescriptor(descriptor, holder));
	EXPECT_EQ(descriptor, nullptr);

	RTC::RTP::HeaderExtensionIds ids;

	ids.dependencyDescriptor = CodecHelpers::DependencyDescriptorId;
	packet->AssignExtensionIds(ids);
	ASSERT_TRUE(packet->ReadDependencyDescriptor(descriptor, holder));
	ASSERT_NE(descriptor, nullptr);
	EXPECT_EQ(descriptor->GetFrameNumber(), 0x0A0B);
	EXPECT_EQ(descriptor->GetTemporalLayer(), 1u);

	// A refused element leaves the caller's descriptor as it was.
	const auto* kept = descriptor.get();

	// Template 9 is outside L1T3's five templates, so reading fails.
	EXPECT_FALSE(unknown->ReadDependencyDescriptor(descriptor, holder));
	EXPECT_EQ(descriptor.get(), kept);

	// T0 and T1 only: the packet's element now carries the bitmask.
	descriptor->UpdateActiveDecodeTargets(0, 1);

	std::unique_ptr<DependencyDescriptor> rewritten;

	// A fresh read shows the element was rewritten in place inside the packet.
	ASSERT_TRUE(packet->ReadDependencyDescriptor(rewritten, holder));
	EXPECT_EQ(rewritten->GetFrameNumber(), 0x0A0B);
	EXPECT_EQ(rewritten->GetTemplateId(), 2u);
	// Targets 0 and 1 of L1T3 are T0 and T1: 0b011.
	EXPECT_EQ(rewritten->GetActiveDecodeTargetsBitmask(), 0b011u);
	// The payload still follows the rewritten element unchanged.
	EXPECT_EQ(PacketHelpers::PayloadOf(*packet), (CodecHelpers::Bytes { 0xAA }));

	// The structure-bearing element of a key frame is passed on unchanged.
	PacketHelpers::Storage keyStorage;
	const auto keyBytes = Writer::Write(Writer::Frame().With(l1t3));
	auto keyPacket = CodecHelpers::MakePacketWithDescriptor(keyStorage, keyBytes, { 0xAA });
	std::unique_ptr<DependencyDescriptor> key;

	ASSERT_NE(keyPacket, nullptr);
	ASSERT_TRUE(keyPacket->ReadDependencyDescriptor(key, holder));

	const auto keyPacketBytes = PacketHelpers::BytesOf(*keyPacket);

	key->UpdateActiveDecodeTargets(0, 0);
	// Updating a key frame leaves every byte of its packet as it was.
	EXPECT_EQ(PacketHelpers::BytesOf(*keyPacket), keyPacketBytes);
}

TEST(RtpCodecsDependencyDescriptorDeathTest, BrokenInvariantsAbort)
{
	const auto l1t3 = Writer::L1T3();
	std::unique_ptr<Structure> holder;
	auto key = Parse(Writer::Write(Writer::Frame().With(l1t3)), holder);
	auto frame = Parse(Writer::Write(Writer::Frame().Template(1)), holder);

	ASSERT_NE(key, nullptr);
	ASSERT_NE(frame, nullptr);

	size_t length { 0u };

	// Serializing a descriptor that carries a structure aborts instead of writing anything.
	EXPECT_DEATH(key->Serialize(length), "serialization of key frames is not supported");
	// L1T3's highest spatial id is 0, so 1 is out of range; below, 3 exceeds its highest temporal
	// id of 2.
	EXPECT_DEATH(
		frame->UpdateActiveDecodeTargets(1, 0),
		"maxSpatialLayer must be less than or equal to availableSpatialLayers");
	EXPECT_DEATH(
		frame->UpdateActiveDecodeTargets(0, 3),
		"maxTemporalLayer must be less than or equal to availableTemporalLayers");
}
