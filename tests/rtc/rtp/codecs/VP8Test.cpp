#include "rtc/rtp/codecs/VP8.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"

using namespace CodecHelpers;
using VP8 = RTC::RTP::Codecs::VP8;

namespace
{
	// A VP8 payload with every optional field: 15-bit picture id, TL0PICIDX,
	// TID and Y; the VP8 payload header after it says key frame or not.
	Bytes
	Vp8Payload(uint16_t pictureId, uint8_t tl0PictureIndex, uint8_t tid, bool y, bool key = false)
	{
		return {
			0x90,
			0xE0,
			static_cast<uint8_t>(0x80 | (pictureId >> 8)),
			static_cast<uint8_t>(pictureId),
			tl0PictureIndex,
			static_cast<uint8_t>(tid << 6 | (y ? 0x20 : 0x00)),
			static_cast<uint8_t>(key ? 0x10 : 0x11),
			0xAA,
		};
	}

	struct Sent
	{
		bool forwarded;
		uint16_t pictureId;
		uint8_t tl0PictureIndex;
	};

	// Processes one packet for a consumer and restores it, as a consumer does.
	Sent Send(VP8::EncodingContext* context, const Bytes& payload)
	{
		PacketHelpers::Storage storage;
		auto packet = MakePacket(storage, payload);

		VP8::ProcessRtpPacket(packet.get());

		const auto before = PacketHelpers::BytesOf(*packet);

		bool marker { false };
		Sent sent { packet->ProcessPayload(context, marker), 0u, 0u };
		const auto descriptor = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

		sent.pictureId = descriptor->pictureId;
		sent.tl0PictureIndex = descriptor->tl0PictureIndex;

		packet->RestorePayload();
		EXPECT_EQ(PacketHelpers::BytesOf(*packet), before);

		return sent;
	}
} // namespace

TEST(RtpCodecsVP8, Parse)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		bool valid;
		bool keyFrame;
		std::optional<uint16_t> pictureId;
		bool hasTlIndex;
	};

	const Case cases[] = {
		{ "one byte, no X", { 0x10 }, true, false, std::nullopt, false },
		{ "no X, key frame", { 0x10, 0x00 }, true, true, std::nullopt, false },
		{ "no X, inter frame", { 0x10, 0x01 }, true, false, std::nullopt, false },
		{ "partition 1 is never a key frame", { 0x11, 0x00 }, true, false, std::nullopt, false },
		{ "not a partition start", { 0x00, 0x00 }, true, false, std::nullopt, false },
		{ "X without its byte", { 0x80 }, false, false, std::nullopt, false },
		{ "I without the picture id", { 0x80, 0x80 }, false, false, std::nullopt, false },
		{ "M without the second byte", { 0x80, 0x80, 0x80 }, false, false, std::nullopt, false },
		{ "L without TL0PICIDX", { 0x80, 0xC0, 0x05 }, false, false, 5u, false },
		{ "T without its byte", { 0x80, 0xA0, 0x05 }, false, false, 5u, false },
		{ "15-bit picture id 42, key frame", { 0x90, 0x80, 0x80, 0x2A, 0x10 }, true, true, 42u, false },
		{ "15-bit picture id, top bits",
			{ 0x90, 0x80, 0xFF, 0xFF, 0x11 },
			true,
			false,
			0x7FFFu,
			false },
		{ "7-bit picture id 0x55", { 0x90, 0x80, 0x55, 0x00 }, true, true, 0x55u, false },
		{ "descriptor only: no payload byte", { 0x90, 0x80, 0x55 }, true, false, 0x55u, false },
		{ "K alone reads the T/K byte", { 0x80, 0x10, 0xE5 }, true, false, std::nullopt, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto descriptor = VP8::Parse(c.bytes.data(), c.bytes.size());

		ASSERT_EQ(descriptor != nullptr, c.valid);

		if (!descriptor)
		{
			continue;
		}

		EXPECT_EQ(descriptor->isKeyFrame, c.keyFrame);
		EXPECT_EQ(descriptor->hasPictureId, c.pictureId.has_value());
		EXPECT_EQ(descriptor->pictureId, c.pictureId.value_or(0u));
		EXPECT_EQ(descriptor->hasTlIndex, c.hasTlIndex);
	}

	EXPECT_EQ(VP8::Parse(nullptr, 0), nullptr);

	// T clear, K set: TID, Y and KEYIDX still come from the T/K byte.
	const Bytes onlyK = { 0x80, 0x10, 0xE5 };
	const auto descriptor = VP8::Parse(onlyK.data(), onlyK.size());

	EXPECT_EQ(descriptor->tlIndex, 3u);
	EXPECT_EQ(descriptor->y, 1u);
	EXPECT_EQ(descriptor->keyIndex, 5u);
}

TEST(RtpCodecsVP8, WidensASevenBitPictureId)
{
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, { 0x90, 0xC0, 0x55, 0x07, 0x10, 0xAA });
	const size_t length = packet->GetLength();

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_EQ(packet->GetLength(), length + 1u);
	EXPECT_EQ(
		PacketHelpers::PayloadOf(*packet), (Bytes { 0x90, 0xC0, 0x80, 0x55, 0x07, 0x10, 0xAA }));
	EXPECT_TRUE(packet->IsKeyFrame());

	// Every consumer now sees the same value as a 15-bit picture id.
	const auto descriptor = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

	EXPECT_TRUE(descriptor->hasTwoBytesPictureId);
	EXPECT_EQ(descriptor->pictureId, 0x55u);
	EXPECT_EQ(descriptor->tl0PictureIndex, 0x07u);
}

// Widening needs a spare byte. Without one the packet must not be refused or
// throw; it keeps its 7-bit picture id and rewrites keep within 7 bits.
TEST(RtpCodecsVP8, NoRoomToWidenKeepsSevenBits)
{
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, { 0x90, 0xE0, 0x7F, 0x07, 0x20, 0x10, 0xAA }, 0);
	const auto before = PacketHelpers::BytesOf(*packet);

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_EQ(PacketHelpers::BytesOf(*packet), before);
	ASSERT_TRUE(packet->IsKeyFrame());

	// The consumer came from another stream whose picture ids reached 1000:
	// the rewrite keeps the M bit clear and writes the low 7 bits of 1001.
	auto context = MakeContext<VP8::EncodingContext>(1, 3, 0, 0);
	bool marker { false };

	context->SetCurrentTemporalLayer(0);
	ASSERT_TRUE(Send(context.get(), Vp8Payload(1000, 1, 0, false)).forwarded);
	context->SyncRequired();
	ASSERT_TRUE(packet->ProcessPayload(context.get(), marker));

	const auto rewritten = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

	ASSERT_NE(rewritten, nullptr);
	EXPECT_TRUE(rewritten->hasOneBytePictureId);
	EXPECT_EQ(packet->GetPayload()[2], 1001 & 0x7F);

	packet->RestorePayload();
	EXPECT_EQ(PacketHelpers::BytesOf(*packet), before);
}

TEST(RtpCodecsVP8, DropsUnwantedLayersWithoutGaps)
{
	// Target 1, current 1.
	auto context = MakeContext<VP8::EncodingContext>(1, 3, 0, 1);

	context->SetCurrentTemporalLayer(1);

	const auto first = Send(context.get(), Vp8Payload(100, 10, 0, true, true));
	const auto layer2 = Send(context.get(), Vp8Payload(101, 10, 2, true));
	const auto layer1 = Send(context.get(), Vp8Payload(102, 10, 1, true));
	const auto layer0 = Send(context.get(), Vp8Payload(103, 11, 0, false));

	ASSERT_TRUE(first.forwarded);
	EXPECT_FALSE(layer2.forwarded);
	ASSERT_TRUE(layer1.forwarded);
	ASSERT_TRUE(layer0.forwarded);
	EXPECT_EQ(layer1.pictureId, static_cast<uint16_t>(first.pictureId + 1u));
	EXPECT_EQ(layer0.pictureId, static_cast<uint16_t>(first.pictureId + 2u));
	EXPECT_EQ(layer0.tl0PictureIndex, static_cast<uint8_t>(first.tl0PictureIndex + 1u));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);

	// A layer-0 picture dropped (no layer chosen yet) takes its TL0PICIDX with it.
	auto fresh = MakeContext<VP8::EncodingContext>(1, 3, 0, 2);
	const auto dropped = Send(fresh.get(), Vp8Payload(200, 20, 0, false));

	fresh->SetCurrentTemporalLayer(0);

	const auto next = Send(fresh.get(), Vp8Payload(201, 21, 0, false));
	const auto after = Send(fresh.get(), Vp8Payload(202, 22, 0, false));

	EXPECT_FALSE(dropped.forwarded);
	ASSERT_TRUE(next.forwarded);
	ASSERT_TRUE(after.forwarded);
	EXPECT_EQ(after.pictureId, static_cast<uint16_t>(next.pictureId + 1u));
	EXPECT_EQ(after.tl0PictureIndex, static_cast<uint8_t>(next.tl0PictureIndex + 1u));
}

TEST(RtpCodecsVP8, SwitchesUpAtLayerSyncAndDownAtOnce)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 3, 0, 2);

	context->SetCurrentTemporalLayer(0);

	// Layer 1 with Y, but the target is 2: not sent, yet its picture id stays
	// taken.
	const auto base = Send(context.get(), Vp8Payload(10, 1, 0, true, true));
	const auto layer1 = Send(context.get(), Vp8Payload(11, 1, 1, true));

	EXPECT_FALSE(layer1.forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);

	// Layer 2 without Y cannot switch; with Y it does.
	EXPECT_FALSE(Send(context.get(), Vp8Payload(12, 1, 2, false)).forwarded);

	const auto layer2 = Send(context.get(), Vp8Payload(13, 1, 2, true));

	ASSERT_TRUE(layer2.forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 2);
	EXPECT_EQ(layer2.pictureId, static_cast<uint16_t>(base.pictureId + 2u));

	// Lowering the target takes effect at the next packet.
	context->SetTargetTemporalLayer(0);

	const auto down = Send(context.get(), Vp8Payload(14, 2, 0, false));

	ASSERT_TRUE(down.forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
	EXPECT_EQ(down.pictureId, static_cast<uint16_t>(layer2.pictureId + 1u));
	EXPECT_FALSE(Send(context.get(), Vp8Payload(15, 2, 1, true)).forwarded);
}

// A packet the layer filter cannot judge (no picture id) while no layer is
// chosen is not sent, but its TL0PICIDX stays taken.
TEST(RtpCodecsVP8, UnsentPacketWithoutPictureIdKeepsItsTl0PictureIndex)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 3, 0, 2);

	context->SetCurrentTemporalLayer(0);

	const auto before = Send(context.get(), Vp8Payload(300, 30, 0, false));

	context->SetCurrentTemporalLayer(-1);

	const auto unsent = Send(context.get(), { 0x90, 0x60, 31, 0x00, 0x11, 0xAA });

	context->SetCurrentTemporalLayer(0);

	const auto after = Send(context.get(), Vp8Payload(301, 32, 0, false));

	ASSERT_TRUE(before.forwarded);
	EXPECT_FALSE(unsent.forwarded);
	ASSERT_TRUE(after.forwarded);
	EXPECT_EQ(after.pictureId, static_cast<uint16_t>(before.pictureId + 1u));
	EXPECT_EQ(after.tl0PictureIndex, static_cast<uint8_t>(before.tl0PictureIndex + 2u));
}

// A packet of an older picture is judged by what happened to its picture.
TEST(RtpCodecsVP8, LatePacketsFollowTheirPicture)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 3, 0, 0);

	context->SetCurrentTemporalLayer(0);

	const auto a = Send(context.get(), Vp8Payload(50, 5, 0, false));
	const auto dropped = Send(context.get(), Vp8Payload(51, 5, 1, true));
	const auto b = Send(context.get(), Vp8Payload(52, 6, 0, false));
	const auto lateDropped = Send(context.get(), Vp8Payload(51, 5, 1, true));
	const auto lateForwarded = Send(context.get(), Vp8Payload(50, 5, 0, false));

	EXPECT_FALSE(dropped.forwarded);
	EXPECT_FALSE(lateDropped.forwarded);
	ASSERT_TRUE(lateForwarded.forwarded);
	EXPECT_EQ(lateForwarded.pictureId, a.pictureId);
	EXPECT_EQ(b.pictureId, static_cast<uint16_t>(a.pictureId + 1u));
}

// A sender's 7-bit picture id wraps at 128; widened to 15 bits it must still
// count forwards, also for a packet that arrives late across the wrap.
TEST(RtpCodecsVP8, SevenBitPictureIdsWrapForwards)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 1, 0, 0);

	context->SetCurrentTemporalLayer(0);
	context->SyncRequired();

	std::vector<uint16_t> out;

	for (const uint8_t pictureId : { 126, 127, 1, 0, 2 })
	{
		const Bytes payload = { 0x90, 0xE0, pictureId, 3, 0x00, 0x11, 0xAA };
		const auto sent = Send(context.get(), payload);

		ASSERT_TRUE(sent.forwarded);
		out.push_back(sent.pictureId);
	}

	EXPECT_EQ(out[1], static_cast<uint16_t>(out[0] + 1u));
	EXPECT_EQ(out[3], static_cast<uint16_t>(out[0] + 2u));
	EXPECT_EQ(out[2], static_cast<uint16_t>(out[0] + 3u));
	EXPECT_EQ(out[4], static_cast<uint16_t>(out[0] + 4u));
}

TEST(RtpCodecsVP8, SyncContinuesAboveTheHighestOutput)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 1, 0, 0);

	context->SetCurrentTemporalLayer(0);

	const auto a = Send(context.get(), Vp8Payload(1000, 100, 0, false));
	const auto b = Send(context.get(), Vp8Payload(1001, 101, 0, false));

	// Another stream whose picture id and TL0PICIDX are 0 (re-base value 0xFFFF
	// read as 0x7FFF in 15 bits, and 0xFF for TL0PICIDX).
	context->SyncRequired();

	const auto c = Send(context.get(), Vp8Payload(0, 0, 0, false, true));
	const auto d = Send(context.get(), Vp8Payload(1, 1, 0, false));

	ASSERT_TRUE(a.forwarded && b.forwarded && c.forwarded && d.forwarded);
	EXPECT_EQ(c.pictureId, static_cast<uint16_t>(b.pictureId + 1u));
	EXPECT_EQ(c.tl0PictureIndex, static_cast<uint8_t>(b.tl0PictureIndex + 1u));
	EXPECT_EQ(d.pictureId, static_cast<uint16_t>(c.pictureId + 1u));
	EXPECT_FALSE(context->needsSync);
}

TEST(RtpCodecsVP8, EncoderRewritesAStoredCopyLikeItsSend)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 1, 0, 0);
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, Vp8Payload(500, 9, 0, false));

	context->SetCurrentTemporalLayer(0);
	context->SyncRequired();
	VP8::ProcessRtpPacket(packet.get());

	// No rewrite yet: nothing to remember.
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);

	bool marker { false };

	ASSERT_TRUE(packet->ProcessPayload(context.get(), marker));

	const auto sent = PacketHelpers::BytesOf(*packet);
	auto encoder = packet->GetPayloadEncoder();

	ASSERT_NE(encoder, nullptr);
	packet->RestorePayload();

	// A stored copy made after the restore holds the producer's bytes; the
	// encoder writes the values of that send again.
	std::vector<uint8_t> copy(packet->GetLength() + 16u);
	std::unique_ptr<RTC::RTP::Packet> stored(packet->Clone(copy.data(), copy.size()));

	EXPECT_NE(PacketHelpers::BytesOf(*stored), sent);
	stored->EncodePayload(encoder.get());
	EXPECT_EQ(PacketHelpers::BytesOf(*stored), sent);
	stored->RestorePayload();
	EXPECT_EQ(PacketHelpers::BytesOf(*stored), PacketHelpers::BytesOf(*packet));
}

// Without TL0PICIDX the picture id is tracked but sent as received.
TEST(RtpCodecsVP8, PictureIdWithoutTl0PictureIndexIsNotRewritten)
{
	auto context = MakeContext<VP8::EncodingContext>(1, 1, 0, 0);
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, { 0x90, 0x80, 0x81, 0x00, 0x11, 0xAA });
	const auto before = PacketHelpers::BytesOf(*packet);
	bool marker { false };

	VP8::ProcessRtpPacket(packet.get());
	context->SetCurrentTemporalLayer(0);
	context->SyncRequired();

	EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
	EXPECT_EQ(PacketHelpers::BytesOf(*packet), before);
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);
	EXPECT_FALSE(marker);
}

TEST(RtpCodecsVP8, LayersAndDump)
{
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, Vp8Payload(7, 3, 2, true));

	VP8::ProcessRtpPacket(packet.get());
	EXPECT_EQ(packet->GetSpatialLayer(), 0u);
	EXPECT_EQ(packet->GetTemporalLayer(), 2u);
	EXPECT_FALSE(packet->IsKeyFrame());

	TestLogSink sink;
	const auto descriptor = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

	descriptor->Dump(0);

	ASSERT_EQ(sink.lines.size(), 18u);
	EXPECT_EQ(sink.lines.front(), "X<VP8::PayloadDescriptor>");
	EXPECT_EQ(sink.lines[1], "X  i:1|l:1|t:1|k:0");
	EXPECT_EQ(sink.lines[6], "X  pictureId: 7");
	EXPECT_EQ(sink.lines[16], "X  hasTlIndex: true");
}

TEST(RtpCodecsVP8DeathTest, BrokenInvariantsAbort)
{
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, Vp8Payload(7, 3, 0, false));
	auto context = MakeContext<VP8::EncodingContext>(1, 1, 0, -1);
	bool marker { false };

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_DEATH(
		packet->ProcessPayload(context.get(), marker),
		"RTC::RTP::Codecs::VP8::Process\\(\\) \\| failed assertion "
		"`context->GetTargetTemporalLayer\\(\\) >= 0`: target temporal layer cannot be -1");

	const auto descriptor = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

	EXPECT_DEATH(descriptor->Encode(nullptr, 1, 1), "data is nullptr");
}
