/*
 * Checks that Opus::Parse reads the code, stereo flag and DTX state from the first payload bytes,
 * and that an Opus encoding context forwards DTX packets unless told to ignore them. Packets pass
 * through Opus::ProcessRtpPacket before ProcessPayload, and Dump output is captured through
 * TestLogSink.
 */
#include "rtc/rtp/codecs/Opus.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"

using namespace CodecHelpers;
using Opus = RTC::RTP::Codecs::Opus;

TEST(RtpCodecsOpus, Parse)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		bool valid;
		bool dtx;
	};

	// Per these cases, codes 2 and 3 need one byte after the first or parsing fails; a packet
	// counts as DTX when no frame data follows that header, except for code 3, whose count byte
	// alone is not DTX.
	const Case cases[] = {
		{ "code 0, TOC only", { 0x78 }, true, true },
		{ "code 0 with a frame", { 0x78, 0x01 }, true, false },
		{ "code 1, TOC only", { 0x79 }, true, true },
		{ "code 2, no length byte", { 0x7A }, false, false },
		{ "code 2, length byte only", { 0x7A, 0x00 }, true, true },
		{ "code 2 with frames", { 0x7A, 0x01, 0xAA, 0xBB }, true, false },
		{ "code 3, no count byte", { 0x7B }, false, false },
		{ "code 3, count byte only", { 0x7B, 0x01 }, true, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto descriptor = Opus::Parse(c.bytes.data(), c.bytes.size());

		ASSERT_EQ(descriptor != nullptr, c.valid);

		if (descriptor)
		{
			EXPECT_EQ(descriptor->isDtx, c.dtx);
			// The code is the low two bits of the first byte, e.g. 0x7A & 0x03 = 2.
			EXPECT_EQ(descriptor->code, c.bytes[0] & 0x03);
		}
	}

	EXPECT_EQ(Opus::Parse(nullptr, 0), nullptr);

	const uint8_t stereo { 0xFC };

	// The result is dereferenced without a check, so this one-byte payload must parse.
	EXPECT_EQ(Opus::Parse(&stereo, 1)->stereo, 1u);
}

TEST(RtpCodecsOpus, DtxDroppedOnlyWhenTheConsumerAsks)
{
	auto context = MakeContext<Opus::EncodingContext>(1, 1, -1, -1);
	PacketHelpers::Storage dtxStorage;
	PacketHelpers::Storage audioStorage;
	auto dtx = MakePacket(dtxStorage, { 0x78 });
	auto audio = MakePacket(audioStorage, { 0x78, 0x01, 0x02 });
	bool marker { false };

	Opus::ProcessRtpPacket(dtx.get());
	Opus::ProcessRtpPacket(audio.get());

	// Ignoring DTX starts off, so the DTX packet is forwarded until SetIgnoreDtx(true); the packet
	// with frame data passes either way.
	EXPECT_TRUE(dtx->ProcessPayload(context.get(), marker));

	context->SetIgnoreDtx(true);
	EXPECT_FALSE(dtx->ProcessPayload(context.get(), marker));
	EXPECT_TRUE(audio->ProcessPayload(context.get(), marker));

	// Opus reads no layers and reports none.
	EXPECT_EQ(context->GetCurrentTemporalLayer(), -1);
	EXPECT_FALSE(dtx->IsKeyFrame());
	EXPECT_FALSE(marker);
}

TEST(RtpCodecsOpus, EmptyPayloadGetsNoHandler)
{
	auto context = MakeContext<Opus::EncodingContext>(1, 1, -1, -1);
	PacketHelpers::Storage storage;
	auto packet = MakePacket(storage, {});
	bool marker { false };

	// DTX is ignored here, so the forward below can come only from the missing handler, not from
	// the DTX rule.
	context->SetIgnoreDtx(true);
	Opus::ProcessRtpPacket(packet.get());

	// Without a handler the packet is forwarded as it is.
	EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
}

TEST(RtpCodecsOpus, Dump)
{
	const Bytes bytes = { 0x7E, 0x00 };
	TestLogSink sink;

	// These bytes parse like the "code 2, length byte only" case, so DTX is true; Dump(1) indents
	// the tags by two spaces and the fields by four.
	Opus::Parse(bytes.data(), bytes.size())->Dump(1);

	const std::vector<std::string> expected = {
		"X  <Opus::PayloadDescriptor>",  "X    stereo: 1", "X    code: 2", "X    is dtx: true",
		"X  </Opus::PayloadDescriptor>",
	};

	EXPECT_EQ(sink.lines, expected);
}
