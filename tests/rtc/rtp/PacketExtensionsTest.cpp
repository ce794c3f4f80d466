/*
 * Tests how an RTP packet reads, writes and rewrites its header extension block in both the
 * one-byte and two-byte forms, checking results byte for byte against hand-built buffers. Each
 * test parses bytes held in a PacketHelpers Storage that has spare room at the tail, so a block
 * that grows can shift the payload inside the same buffer. Typed readers such as ReadMid only find
 * elements once AssignExtensionIds maps kinds to ids, which ForwardedIds does with each kind at
 * its own number. GetExtension works by raw id, and SetExtensions sets the ids of the kinds it
 * writes. Refused rewrites must leave every byte untouched, and the last test checks that a
 * per-consumer rewrite followed by a restore returns the exact original bytes.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtp/Packet.hpp"
#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "worker/utils/RoundUpTo4.hpp"

using namespace PacketHelpers;
using RTC::RTP::Packet;
using Type = RTC::RtpHeaderExtensionUri::Type;
using ExtensionsType = Packet::ExtensionsType;

namespace
{
	// Element values; Abc reads back as the MID "abc" in SetExtensionsByteExact.
	const uint8_t Abc[] = { 0x61, 0x62, 0x63 };
	const uint8_t OneTwoThree[] = { 0x01, 0x02, 0x03 };

	// Offset of an element's value from the first value byte of the block.
	ptrdiff_t valueOffset(const Packet& packet, uint8_t id)
	{
		uint8_t len { 0 };
		const uint8_t* value = packet.GetExtension(id, len);

		// Subtracts the 12-byte fixed header plus the 4-byte block header of profile and length,
		// so 0 is the first value byte; -1 marks an id that GetExtension did not find.
		return value ? value - (packet.GetBuffer() + 12 + 4) : -1;
	}
} // namespace

TEST(RtpPacketExtensions, SetExtensionsByteExact)
{
	// MID at id 1 and abs-send-time at id 4, three bytes each; the same list is written once in
	// each form.
	const Packet::Extension list[] = {
		{ Type::MID, 1, 3, Abc },
		{ Type::ABS_SEND_TIME, 4, 3, OneTwoThree },
	};
	// The trailing 0x00 0x02 after the payload are padding (Header(0xA0) sets the padding bit),
	// and they must stay at the end once the block is inserted.
	const Bytes payload = { 0xC1, 0xC2, 0xC3 };

	struct Case
	{
		ExtensionsType type;
		Bytes block;
		ptrdiff_t firstValue;
		ptrdiff_t secondValue;
	};

	// One-byte form: two elements of 1+3 bytes fill exactly 8 bytes, so the length word is 2 and
	// the values sit at 1 and 5. Two-byte form: two elements of 2+3 bytes take 10 bytes,
	// zero-padded to 12 with a length word of 3, and the values sit at 2 and 7.
	const Case cases[] = {
		{ ExtensionsType::ONE_BYTE,
			{ 0xBE, 0xDE, 0x00, 0x02, 0x12, 0x61, 0x62, 0x63, 0x42, 0x01, 0x02, 0x03 },
			0 + 1,
			4 + 1 },
		{ ExtensionsType::TWO_BYTES,
			{ 0x10, 0x00, 0x00, 0x03, 0x01, 0x03, 0x61, 0x62, 0x63, 0x04, 0x03, 0x01, 0x02, 0x03, 0x00,
				0x00 },
			0 + 2,
			5 + 2 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.type));

		Storage storage;
		// The source header has no extension bit; 32 bytes of room let a block of up to 16 bytes
		// be inserted in place.
		auto packet = Parse(storage, Concat({ Header(0xA0), payload, { 0x00, 0x02 } }), 32);

		ASSERT_NE(packet, nullptr);

		packet->SetExtensions(c.type, list);

		// The extension bit now shows in byte 0 (0xB0), the block lies between the header and the
		// payload, and the padding is kept last.
		EXPECT_EQ(BytesOf(*packet), Concat({ Header(0xB0), c.block, payload, { 0x00, 0x02 } }));
		EXPECT_EQ(valueOffset(*packet, 1), c.firstValue);
		EXPECT_EQ(valueOffset(*packet, 4), c.secondValue);

		// The ids of the listed kinds are set, the others cleared.
		std::string mid;
		uint32_t absSendTime { 0 };
		EXPECT_TRUE(packet->ReadMid(mid));
		EXPECT_EQ(mid, "abc");
		EXPECT_TRUE(packet->ReadAbsSendTime(absSendTime));
		EXPECT_EQ(absSendTime, 0x010203u);
		EXPECT_FALSE(packet->ReadRid(mid));
	}
}

TEST(RtpPacketExtensions, SetExtensionsFormChoice)
{
	uint8_t value17[17] = {};
	std::vector<Packet::Extension> twelveSmall;

	for (uint8_t id = 1; id <= 12; ++id)
	{
		// Lengths follow 1 + id % 8, so ids 1 to 7 get 2 to 8 bytes and id 8 wraps to 1. Every id
		// and length stays within the one-byte form's limits.
		twelveSmall.push_back({ Type::MID, id, static_cast<uint8_t>(1 + (id % 8)), value17 });
	}

	struct Case
	{
		const char* name;
		ExtensionsType type;
		std::vector<Packet::Extension> list;
		uint16_t profile;
		size_t valuesLength;
	};

	// Worked sizes: the twelve small elements take 50 value bytes plus 12 one-byte headers, 62,
	// rounded up to 64. A 17-byte value gives 17+2 = 19, rounded to 20. Id 15 gives 1+2 = 3,
	// rounded to 4. An empty list still writes a two-byte block header with no values. The mixed
	// case is 8+2 plus 0+2, 12. The one-byte case is 4+1 = 5, padded to 8.
	const Case cases[] = {
		{ "auto, ids 1-12 and lengths 1-8", ExtensionsType::AUTO, twelveSmall, 0xBEDE, 64 },
		{ "auto, a 17-byte value",
			ExtensionsType::AUTO,
			{ { Type::MID, 1, 17, value17 } },
			0x1000,
			20 },
		{ "auto, id 15", ExtensionsType::AUTO, { { Type::MID, 15, 1, value17 } }, 0x1000, 4 },
		{ "auto, empty list", ExtensionsType::AUTO, {}, 0x1000, 0 },
		// An empty value has no one-byte form; choosing it would throw.
		{ "auto, an empty value beside others",
			ExtensionsType::AUTO,
			{ { Type::MID, 1, 8, value17 }, { Type::FORWARDED_VIDEO_EXTENSION, 9, 0, nullptr } },
			0x1000,
			12 },
		{ "one-byte, 5 content bytes padded to 8",
			ExtensionsType::ONE_BYTE,
			{ { Type::MID, 2, 4, value17 } },
			0xBEDE,
			8 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Storage storage;
		// One payload byte and no extension; 128 bytes of room cover the largest block here.
		auto packet = Parse(storage, Concat({ Header(), { 0xAA } }), 128);

		ASSERT_NE(packet, nullptr);

		packet->SetExtensions(c.type, c.list);

		// The block starts right after the 12-byte fixed header.
		const uint8_t* block = packet->GetBuffer() + 12;

		EXPECT_TRUE(packet->HasHeaderExtension());
		EXPECT_EQ(Utils::BigEndian::Read16(block, 0), c.profile);
		// The length word counts 32-bit words, so multiplying by 4 gives the value bytes.
		EXPECT_EQ(Utils::BigEndian::Read16(block, 2) * 4u, c.valuesLength);
		EXPECT_EQ(PayloadOf(*packet), Bytes({ 0xAA }));

		// Every element reads back, and the bytes after the content are zero.
		size_t content { 0 };

		for (const auto& extension : c.list)
		{
			uint8_t len { 0 };

			EXPECT_NE(packet->GetExtension(extension.id, len), nullptr);
			EXPECT_EQ(len, extension.len);
			// Each element adds its own header: 1 byte under profile 0xBEDE, 2 under the two-byte
			// profile.
			content += extension.len + (c.profile == 0xBEDE ? 1u : 2u);
		}

		// Every byte between the content and the rounded-up length must be zero padding.
		for (size_t i = content; i < c.valuesLength; ++i)
		{
			EXPECT_EQ(block[4 + i], 0) << i;
		}
	}
}

TEST(RtpPacketExtensions, SetExtensionsRefusals)
{
	uint8_t value17[17] = {};

	struct Case
	{
		ExtensionsType type;
		Packet::Extension extension;
		const char* error;
	};

	// Id 0 is refused in both forms; the one-byte form also refuses ids above 14 and lengths of 0
	// or 17.
	const Case cases[] = {
		{ ExtensionsType::ONE_BYTE, { Type::MID, 0, 1, value17 }, "invalid Extension with id 0" },
		{ ExtensionsType::TWO_BYTES, { Type::MID, 0, 1, value17 }, "invalid Extension with id 0" },
		{ ExtensionsType::ONE_BYTE,
			{ Type::MID, 15, 1, value17 },
			"invalid Extension with id 15 > 14 when using One-Byte Extensions" },
		{ ExtensionsType::ONE_BYTE,
			{ Type::MID, 3, 0, value17 },
			"invalid Extension with id 3 and length 0 when using One-Byte Extensions" },
		{ ExtensionsType::ONE_BYTE,
			{ Type::MID, 3, 17, value17 },
			"invalid Extension with id 3 and length 17 when using One-Byte Extensions" },
	};

	// A two-byte block that a refused list must leave exactly as it was.
	const Bytes original =
		Concat({ Header(0x90), { 0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0x61, 0x00 }, { 0xAA } });

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.error);

		Storage storage;
		auto packet = Parse(storage, original);

		ASSERT_NE(packet, nullptr);

		// Ids are assigned so that ReadMid below can confirm that the old MID at id 1 still reads
		// after the throw.
		packet->AssignExtensionIds(ForwardedIds());

		try
		{
			packet->SetExtensions(c.type, std::vector<Packet::Extension> { c.extension });
			ADD_FAILURE() << "no throw";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}

		std::string mid;
		// A refused list must leave every byte and the old element in place.
		EXPECT_EQ(BytesOf(*packet), original);
		EXPECT_TRUE(packet->ReadMid(mid));
	}

	// Growth beyond the buffer is refused before anything moves.
	Storage storage;
	// Only 3 spare bytes: a 16-byte one-byte value needs 17 bytes rounded to 20, up from the
	// current 4 value bytes. That is 16 more bytes than fit, so the call must throw with the
	// packet unchanged.
	auto packet = Parse(storage, original, 3);

	ASSERT_NE(packet, nullptr);
	EXPECT_THROW(
		packet->SetExtensions(
			ExtensionsType::ONE_BYTE, std::vector<Packet::Extension> { { Type::MID, 1, 16, value17 } }),
		QuorvelTypeError);
	EXPECT_EQ(BytesOf(*packet), original);
}

TEST(RtpPacketExtensions, ProfilesAndExistingBlocks)
{
	const Packet::Extension mid[] = { { Type::MID, 1, 3, Abc } };

	struct Case
	{
		const char* name;
		Bytes block;
		ExtensionsType type;
		// Found before the rewrite with MID id 1.
		bool midFoundBefore;
		uint16_t profileAfter;
	};

	// A two-byte profile keeps its low application bits (0x1005 stays). A profile that matches
	// neither form makes every lookup fail and is replaced. Switching forms, or shrinking from 12
	// value bytes to 4, rewrites the block.
	const Case cases[] = {
		{ "application bits of a two-byte profile are read and kept",
			{ 0x10, 0x05, 0x00, 0x01, 0x01, 0x01, 0x7A, 0x00 },
			ExtensionsType::TWO_BYTES,
			true,
			0x1005 },
		{ "unknown profile: nothing found, profile rewritten",
			{ 0x12, 0x34, 0x00, 0x01, 0x10, 0x7A, 0x00, 0x00 },
			ExtensionsType::TWO_BYTES,
			false,
			0x1000 },
		{ "two-byte block rewritten in the one-byte form",
			{ 0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0x7A, 0x00 },
			ExtensionsType::ONE_BYTE,
			true,
			0xBEDE },
		{ "larger block shrinks",
			{ 0xBE, 0xDE, 0x00, 0x03, 0x10, 0x7A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			ExtensionsType::ONE_BYTE,
			true,
			0xBEDE },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Storage storage;
		// Payload 0xAA is followed by padding 0x00 0x02, so GetPaddingLength must still be 2 after
		// the block changes size.
		auto packet = Parse(storage, Concat({ Header(0xB0), c.block, { 0xAA, 0x00, 0x02 } }));

		ASSERT_NE(packet, nullptr);

		packet->AssignExtensionIds(ForwardedIds());

		std::string value;
		// Looked up before the rewrite, to show what the old profile lets the walk find.
		EXPECT_EQ(packet->ReadMid(value), c.midFoundBefore);

		packet->SetExtensions(c.type, mid);

		EXPECT_EQ(Utils::BigEndian::Read16(packet->GetBuffer(), 12), c.profileAfter);
		EXPECT_TRUE(packet->ReadMid(value));
		EXPECT_EQ(value, "abc");
		EXPECT_EQ(PayloadOf(*packet), Bytes({ 0xAA }));
		EXPECT_EQ(packet->GetPaddingLength(), 2);
	}
}

TEST(RtpPacketExtensions, WalkRules)
{
	struct Case
	{
		const char* name;
		Bytes block;
		uint8_t id;
		Bytes value;
		bool found;
	};

	const Case cases[] = {
		{ "one-byte id 1 with one byte, zero padding",
			{ 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00 },
			1,
			{ 0xAA },
			true },
		{ "one-byte padding byte with a non-zero length nibble is skipped alone",
			{ 0xBE, 0xDE, 0x00, 0x01, 0x0F, 0x20, 0xBB, 0x00 },
			2,
			{ 0xBB },
			true },
		{ "one-byte id 15 stops the walk",
			{ 0xBE, 0xDE, 0x00, 0x01, 0xF0, 0x10, 0xAA, 0x00 },
			1,
			{},
			false },
		{ "one-byte repeated id keeps the last",
			{ 0xBE, 0xDE, 0x00, 0x01, 0x30, 0x01, 0x30, 0x02 },
			3,
			{ 0x02 },
			true },
		{ "two-byte empty value", { 0x10, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 }, 1, {}, true },
		{ "two-byte padding then element",
			{ 0x10, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07, 0x01, 0xCC, 0x00, 0x00, 0x00 },
			7,
			{ 0xCC },
			true },
		{ "two-byte lone trailing id byte ends the walk",
			{ 0x10, 0x00, 0x00, 0x01, 0x02, 0x01, 0xDD, 0x09 },
			2,
			{ 0xDD },
			true },
		{ "two-byte id above 14",
			{ 0x10, 0x00, 0x00, 0x01, 0xC8, 0x01, 0xEE, 0x00 },
			200,
			{ 0xEE },
			true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Storage storage;
		// Header(0x90) sets only the extension bit, so the block is the last thing in the packet.
		auto packet = Parse(storage, Concat({ Header(0x90), c.block }));

		ASSERT_NE(packet, nullptr);

		uint8_t len { 0 };
		// GetExtension looks up the raw id without AssignExtensionIds and reports the value length
		// through len.
		const uint8_t* value = packet->GetExtension(c.id, len);
		const bool found = value != nullptr;

		EXPECT_EQ(found, c.found);

		if (found)
		{
			EXPECT_EQ(Bytes(value, value + len), c.value);
		}
	}
}

TEST(RtpPacketExtensions, Readers)
{
	struct Case
	{
		const char* name;
		Bytes element; // two-byte form: id, length, value
		std::function<bool(const Packet&)> check;
	};

	const Case cases[] = {
		{ "audio level",
			{ 6, 1, 0x85 },
			[](const Packet& p)
			{
				uint8_t volume { 0 };
				bool voice { false };
				// 0x85 sets the top bit, read as voice, and leaves 5 in the low seven bits as the
				// volume.
				return p.ReadSsrcAudioLevel(volume, voice) && volume == 5 && voice;
			} },
		{ "audio level of 2 bytes is refused",
			{ 6, 2, 0x85, 0x00 },
			[](const Packet& p)
			{
				uint8_t volume { 0 };
				bool voice { false };
				return !p.ReadSsrcAudioLevel(volume, voice);
			} },
		{ "video orientation",
			{ 8, 1, 0x0B },
			[](const Packet& p)
			{
				bool camera { false };
				bool flip { true };
				uint16_t rotation { 0 };
				// 0x0B sets the camera bit, clears flip, and leaves 3 in the two rotation bits,
				// read as 270 degrees.
				return p.ReadVideoOrientation(camera, flip, rotation) && camera && !flip && rotation == 270;
			} },
		{ "abs capture time, 8 bytes: offset 0",
			{ 10, 8, 0, 0, 0, 0, 0, 0, 1, 2 },
			[](const Packet& p)
			{
				uint64_t timestamp { 0 };
				int64_t offset { 99 };
				// The 8-byte form carries only the timestamp, so the offset is reported as 0,
				// overwriting the 99 it started with.
				return p.ReadAbsCaptureTime(timestamp, offset) && timestamp == 0x0102 && offset == 0;
			} },
		{ "abs capture time, 16 bytes: signed offset",
			{ 10, 16, 0, 0, 0, 0, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE },
			[](const Packet& p)
			{
				uint64_t timestamp { 0 };
				int64_t offset { 0 };
				// The last 8 bytes are a signed offset, here -2 in two's complement.
				return p.ReadAbsCaptureTime(timestamp, offset) && timestamp == 7 && offset == -2;
			} },
		{ "abs capture time, 12 bytes is refused",
			{ 10, 12, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0 },
			[](const Packet& p)
			{
				uint64_t timestamp { 0 };
				int64_t offset { 0 };
				// A 12-byte value falls between the two accepted sizes and is refused.
				return !p.ReadAbsCaptureTime(timestamp, offset);
			} },
		{ "playout delay, 12-bit halves",
			{ 11, 3, 0xAB, 0xCD, 0xEF },
			[](const Packet& p)
			{
				uint16_t minDelay { 0 };
				uint16_t maxDelay { 0 };
				// The three bytes split into two 12-bit halves: 0xABC and 0xDEF.
				return p.ReadPlayoutDelay(minDelay, maxDelay) && minDelay == 0xABC && maxDelay == 0xDEF;
			} },
		{ "worker packet id",
			{ 12, 4, 0xDE, 0xAD, 0xBE, 0xEF },
			[](const Packet& p)
			{
				uint32_t id { 0 };
				return p.ReadQuorvelPacketId(id) && id == 0xDEADBEEF;
			} },
		{ "transport-wide sequence number",
			{ 5, 2, 0xFF, 0xFE },
			[](const Packet& p)
			{
				uint16_t seq { 0 };
				return p.ReadTransportWideCc01(seq) && seq == 0xFFFE;
			} },
		{ "RTX packets answer RID with the repaired RID",
			{ 3, 2, 'r', '1' },
			[](const Packet& p)
			{
				std::string rid;
				return p.ReadRid(rid) && rid == "r1";
			} },
		{ "two-byte empty MID is not found",
			{ 1, 0 },
			[](const Packet& p)
			{
				std::string mid;
				// A zero-length value at MID's id reads as absent.
				return !p.ReadMid(mid);
			} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Bytes values = c.element;
		// Zero-pads the element to a whole number of 32-bit words, the unit that the block
		// header's length counts.
		values.resize(Utils::RoundUpTo4(values.size()));

		Bytes block = { 0x10, 0x00, 0x00, static_cast<uint8_t>(values.size() / 4) };
		Storage storage;
		auto packet = Parse(storage, Concat({ Header(0x90), block, values }));

		ASSERT_NE(packet, nullptr);
		packet->AssignExtensionIds(ForwardedIds());

		EXPECT_TRUE(c.check(*packet));
	}
}

TEST(RtpPacketExtensions, UpdateMid)
{
	// An 8-byte MID slot (id 1) followed by a 1-byte element (id 2).
	const Bytes bytes = Concat({ Header(0x90),
															 { 0xBE, 0xDE, 0x00, 0x03 },
															 { 0x17, '1', '2', '3', '4', '5', '6', '7', '8', 0x20, 0x55, 0x00 },
															 { 0xAA } });

	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);
	packet->AssignExtensionIds(ForwardedIds());

	std::string mid;

	// A shorter MID rewrites the element's length and zero-fills the rest of its 8-byte slot, so
	// the element with id 2 stays at its offset.
	ASSERT_TRUE(packet->UpdateMid("a"));
	EXPECT_EQ(
		BytesOf(*packet), Concat({ Header(0x90),
															 { 0xBE, 0xDE, 0x00, 0x03 },
															 { 0x10, 'a', 0, 0, 0, 0, 0, 0, 0, 0x20, 0x55, 0x00 },
															 { 0xAA } }));
	EXPECT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "a");

	// The freed bytes are padding, which a longer MID claims again.
	ASSERT_TRUE(packet->UpdateMid("12345678"));
	// Growing back to 8 bytes reclaims the zeroed bytes and restores the exact starting bytes.
	EXPECT_EQ(BytesOf(*packet), bytes);

	LogCapture log;

	// Nine bytes exceed the 8-byte MID maximum; the call fails and logs that limit.
	EXPECT_FALSE(packet->UpdateMid("123456789"));
	EXPECT_TRUE(
		log.Contains("no enough space for MID value [MidRtpExtensionMaxLength:8, mid:'123456789']"));

	// The one-byte form has no empty value.
	EXPECT_FALSE(packet->UpdateMid(""));
	EXPECT_EQ(BytesOf(*packet), bytes);
}

TEST(RtpPacketExtensions, UpdateMidBeyondItsElementIsRefused)
{
	// A 3-byte MID element directly followed by another element.
	const Bytes bytes = Concat(
		{ Header(0x90), { 0xBE, 0xDE, 0x00, 0x02 }, { 0x12, 'a', 'b', 'c', 0x20, 0x55, 0x00, 0x00 } });

	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);
	packet->AssignExtensionIds(ForwardedIds());

	LogCapture log;

	// This element holds 3 bytes with id 2 right after it, so 5 bytes would overrun it; the
	// refusal is logged and no byte changes.
	EXPECT_FALSE(packet->UpdateMid("abcde"));
	EXPECT_TRUE(log.Contains("MID value does not fit its extension element"));
	EXPECT_EQ(BytesOf(*packet), bytes);
	// Shrinking within the element still succeeds.
	EXPECT_TRUE(packet->UpdateMid("xy"));
}

TEST(RtpPacketExtensions, UpdateAbsSendTimeAndWideSeq)
{
	struct Case
	{
		uint64_t ms;
		Bytes expected;
	};

	// Each millisecond is 2^18/1000 = 262.144 units in a 24-bit field. So 1000 ms is 262144 =
	// 0x040000, 500 ms is half that, and 64000 ms is 2^24, which wraps to zero.
	const Case cases[] = {
		{ 1000, { 0x04, 0x00, 0x00 } },
		{ 0, { 0x00, 0x00, 0x00 } },
		{ 64000, { 0x00, 0x00, 0x00 } },
		{ 500, { 0x02, 0x00, 0x00 } },
		// 1 ms is 262.144 units and 5 ms 1310.72: rounded to nearest.
		{ 1, { 0x00, 0x01, 0x06 } },
		{ 5, { 0x00, 0x05, 0x1F } },
		// Beyond 2^46 ms only the low 46 bits count.
		{ (uint64_t { 1 } << 46) + 1000, { 0x04, 0x00, 0x00 } },
	};

	// Abs-send-time holds 3 bytes at id 4 and transport-wide seq holds 2 bytes at id 5, both
	// filled with 0xEE so that a missed write would show.
	const Bytes bytes = Concat({ Header(0x90),
															 { 0xBE, 0xDE, 0x00, 0x02 },
															 { 0x42, 0xEE, 0xEE, 0xEE, 0x51, 0xEE, 0xEE, 0x00 } });

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ms);

		Storage storage;
		auto packet = Parse(storage, bytes);

		ASSERT_NE(packet, nullptr);
		packet->AssignExtensionIds(ForwardedIds());

		// The update writes into the existing element in place; the check reads it back by raw id
		// 4.
		ASSERT_TRUE(packet->UpdateAbsSendTime(c.ms));

		uint8_t len { 0 };
		const uint8_t* value = packet->GetExtension(4, len);

		EXPECT_EQ(Bytes(value, value + len), c.expected);
	}

	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);

	// Without ids nothing is found.
	EXPECT_FALSE(packet->UpdateAbsSendTime(1000));
	EXPECT_FALSE(packet->UpdateTransportWideCc01(1));

	packet->AssignExtensionIds(ForwardedIds());

	uint16_t seq { 0 };
	ASSERT_TRUE(packet->UpdateTransportWideCc01(0xBEEF));
	EXPECT_TRUE(packet->ReadTransportWideCc01(seq));
	EXPECT_EQ(seq, 0xBEEF);
}

TEST(RtpPacketExtensions, UpdateDependencyDescriptor)
{
	// The descriptor element holds the five bytes 1 to 5, and a one-byte element follows it.
	const Bytes bytes =
		Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x02 }, { 0x74, 1, 2, 3, 4, 5, 0x20, 0x55 } });
	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);

	LogCapture log;
	const uint8_t shorter[] = { 9, 8, 7 };

	// Before ids are assigned the descriptor cannot be found, so the update fails and logs.
	EXPECT_FALSE(packet->UpdateDependencyDescriptor(shorter, 3));
	EXPECT_TRUE(log.Contains("dependency description not found"));

	packet->AssignExtensionIds(ForwardedIds());

	// The descriptor reports its rewrite through the listener interface.
	static_cast<RTC::RTP::Codecs::DependencyDescriptor::Listener*>(packet.get())
		->OnDependencyDescriptorUpdated(shorter, 3);

	// The 3-byte descriptor shortens the element's length in place and zero-fills the two freed
	// bytes; the element after it does not move.
	EXPECT_EQ(
		BytesOf(*packet),
		Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x02 }, { 0x72, 9, 8, 7, 0, 0, 0x20, 0x55 } }));

	const uint8_t longer[6] = {};
	// Six bytes do not fit the element, so the update is refused.
	EXPECT_FALSE(packet->UpdateDependencyDescriptor(longer, 6));
}

TEST(RtpPacketExtensions, RemoveHeaderExtension)
{
	const Bytes bytes = Concat({ Header(0xB0),
															 { 0xBE, 0xDE, 0x00, 0x01, 0x10, 0x61, 0x00, 0x00 },
															 { 0xAA, 0xBB, 0x00, 0x02 } });
	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);
	packet->AssignExtensionIds(ForwardedIds());

	// Removal drops the 8-byte block, clears the extension bit (0xB0 becomes 0xA0), and moves the
	// payload and padding up.
	packet->RemoveHeaderExtension();

	std::string mid;
	EXPECT_EQ(BytesOf(*packet), Concat({ Header(0xA0), { 0xAA, 0xBB, 0x00, 0x02 } }));
	EXPECT_FALSE(packet->ReadMid(mid));

	// The ids stay: a new block with the same ids is found again.
	const Packet::Extension list[] = { { Type::MID, 1, 3, Abc } };
	packet->SetExtensions(ExtensionsType::ONE_BYTE, list);
	EXPECT_TRUE(packet->ReadMid(mid));
}

TEST(RtpPacketExtensions, SetExtensionLengthOfMissingElementAborts)
{
	Storage storage;
	auto packet =
		Parse(storage, Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x01, 0x10, 0x61, 0x00, 0x00 } }));

	ASSERT_NE(packet, nullptr);

	// A missing id aborts the process instead of returning, hence the death test; id 0 aborts with
	// its own message.
	EXPECT_DEATH(packet->SetExtensionLength(2, 1), "extension with id 2 not found");
	EXPECT_DEATH(packet->SetExtensionLength(0, 1), "id cannot be 0");
}

// The same packet object goes to every consumer in turn; each rewrites it in
// place for its send and must hand it on exactly as it found it.
TEST(RtpPacketExtensions, ConsumerRewriteAndRestoreIsByteIdentical)
{
	const uint8_t midSlot[8] = { 'p', 'r', 'o', 'd', 'u', 'c', 'e', 'r' };
	const uint8_t absSendTime[3] = { 0x11, 0x22, 0x33 };
	const uint8_t wideSeq[2] = { 0x44, 0x55 };
	// MID fills a full 8-byte slot, so every consumer MID of up to 8 bytes fits in place.
	const Packet::Extension list[] = {
		{ Type::MID, 1, 8, midSlot },
		{ Type::ABS_SEND_TIME, 4, 3, absSendTime },
		{ Type::TRANSPORT_WIDE_CC_01, 5, 2, wideSeq },
	};

	Storage storage;
	// 200 payload bytes then three padding bytes, counted by the final 0x03.
	auto packet = Parse(storage, Concat({ Header(0xA0), Bytes(200, 0x5A), { 0x00, 0x00, 0x03 } }));

	ASSERT_NE(packet, nullptr);
	packet->SetExtensions(ExtensionsType::AUTO, list);

	const Bytes original = BytesOf(*packet);

	for (const char* consumerMid : { "0", "12345678", "abc" })
	{
		SCOPED_TRACE(consumerMid);

		// Saves each field the consumer rewrites, so the restore below can put it back.
		const auto ssrc = packet->GetSsrc();
		const auto seq = packet->GetSequenceNumber();
		const auto timestamp = packet->GetTimestamp();
		std::string mid;
		uint32_t sendTime { 0 };
		uint16_t wide { 0 };

		ASSERT_TRUE(packet->ReadMid(mid));
		ASSERT_TRUE(packet->ReadAbsSendTime(sendTime));
		ASSERT_TRUE(packet->ReadTransportWideCc01(wide));

		packet->SetSsrc(0xCAFEBABE);
		packet->SetSequenceNumber(static_cast<uint16_t>(seq + 1000));
		packet->SetTimestamp(timestamp + 90000);
		ASSERT_TRUE(packet->UpdateMid(consumerMid));
		ASSERT_TRUE(packet->UpdateAbsSendTime(123456));
		ASSERT_TRUE(packet->UpdateTransportWideCc01(777));
		// The rewrite must really change bytes, or the final comparison would prove nothing.
		ASSERT_NE(BytesOf(*packet), original);

		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);
		// Writing the original 8-byte MID refills the slot that a shorter consumer MID left
		// zeroed.
		ASSERT_TRUE(packet->UpdateMid(mid));
		uint8_t len { 0 };
		// UpdateAbsSendTime takes milliseconds and rounds them, so the saved 24-bit value is
		// written directly to restore its exact bytes.
		Utils::BigEndian::Write24(packet->GetExtension(4, len), 0, sendTime);
		ASSERT_TRUE(packet->UpdateTransportWideCc01(wide));

		EXPECT_EQ(BytesOf(*packet), original);
	}
}
