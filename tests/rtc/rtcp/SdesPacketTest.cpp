/*
 * Tests the SDES packet classes in three ways: building chunks and items and serializing them byte
 * for byte, parsing received packets and checking their warnings, and splitting a long list of
 * chunks into several packets. Chunks are built with a single CNAME item through makeChunk.
 * Received bytes come from sdesBytes, so a test chooses the count field and the body while the
 * length field follows from the body. Each parse case runs under its own RtcpLog, so only that
 * parse's warning lines are compared.
 */
#include "rtc/rtcp/SdesPacket.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	// Builds a heap chunk holding one CNAME item over `cname`'s bytes; the tests either wrap it in
	// a unique_ptr or pass it to AddChunk.
	RTC::RTCP::SdesChunk* makeChunk(uint32_t ssrc, const std::string& cname)
	{
		auto* chunk = new RTC::RTCP::SdesChunk(ssrc);

		chunk->AddItem(
			new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, cname.size(), cname.data()));

		return chunk;
	}

	// An SDES packet of the given count around `body`, its length field from the
	// body's size rounded down to whole words.
	Bytes sdesBytes(uint8_t count, const Bytes& body)
	{
		// Sized at once: growing a 4-byte vector by an empty body makes GCC 12
		// at -O2 warn of a copy out of its bounds.
		Bytes bytes(4u + body.size());

		// Version 2 goes in the top two bits and the count in the low five bits; 202 is the SDES
		// packet type.
		bytes[0] = static_cast<uint8_t>(0x80u | count);
		bytes[1] = 202;
		std::copy(body.begin(), body.end(), bytes.begin() + 4);
		// The length field is the total in words minus one, rounded down: an empty body gives 4 /
		// 4 - 1 = 0, and a 9-byte body gives 13 / 4 - 1 = 2.
		Utils::BigEndian::Write16(bytes.data(), 2, static_cast<uint16_t>(bytes.size() / 4u - 1u));

		return bytes;
	}
} // namespace

TEST(RtcpSdes, ChunkSizeFollowsTheCname)
{
	// A chunk is the SSRC, then each item's type octet, length octet and value, then at least one
	// null octet, padded to a word. "abc" needs 4 + 2 + 3 + 1 = 10 bytes, rounded to 12. "a" needs
	// exactly 8. An empty CNAME still takes 4 + 2 + 1 = 7, rounded to 8.
	const struct
	{
		std::string cname;
		size_t size;
		Bytes bytes;
	} cases[] = {
		{ "ab", 12u, { 0, 0, 0, 9, 1, 2, 'a', 'b', 0, 0, 0, 0 } },
		{ "abc", 12u, { 0, 0, 0, 9, 1, 3, 'a', 'b', 'c', 0, 0, 0 } },
		{ "a", 8u, { 0, 0, 0, 9, 1, 1, 'a', 0 } },
		{ "", 8u, { 0, 0, 0, 9, 1, 0, 0, 0 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.cname);

		std::unique_ptr<RTC::RTCP::SdesChunk> chunk(makeChunk(9u, c.cname));

		EXPECT_EQ(chunk->GetSize(), c.size);
		EXPECT_EQ(RtcpTest::Serialize(*chunk), c.bytes);
	}

	// Without items: the SSRC and four null octets.
	RTC::RTCP::SdesChunk empty(9u);

	EXPECT_EQ(RtcpTest::Serialize(empty), (Bytes { 0, 0, 0, 9, 0, 0, 0, 0 }));
}

TEST(RtcpSdes, ItemValueIsCutAt255Bytes)
{
	const std::string value(300u, 'x');

	// The item's length is a single octet, so at most 255 value bytes are kept; GetSize adds the
	// type and length octets to what is kept.
	const struct
	{
		size_t length;
		uint8_t kept;
	} cases[] = { { 255u, 255u }, { 256u, 255u }, { 300u, 255u }, { 254u, 254u } };

	for (const auto& c : cases)
	{
		// `value` has 300 bytes, so every requested length here stays within it.
		RTC::RTCP::SdesItem item(RTC::RTCP::SdesItem::Type::NOTE, c.length, value.data());

		EXPECT_EQ(item.GetLength(), c.kept) << "length " << c.length;
		EXPECT_EQ(item.GetSize(), c.kept + 2u);
		EXPECT_EQ(std::string(item.GetValue(), item.GetLength()), std::string(c.kept, 'x'));
	}
}

// In the padding cases the item ends at body offset 8 and the null octet there ends the items; 3
// more zero bytes are needed to reach the word boundary at 12. With 9 body bytes none are left
// (found:0). With 0, 0, 7 only the zero at offset 9 is found (found:1).
TEST(RtcpSdes, ParseChecksItemsAndNullOctets)
{
	const std::string nullOctetWarning =
		"WRTC::RTCP::Sdes::Parse() | invalid SDES chunk (missing mandatory null octet), discarded";
	const std::string itemWarning =
		"WRTC::RTCP::Sdes::Parse() | not enough space for SDES item, discarded";
	const std::string countWarning =
		"WRTC::RTCP::Sdes::Parse() | RTCP count value doesn't match found number of chunks, discarded";

	// A discarded chunk leaves the count unmatched, so the count warning always follows it; an
	// item length of 9 running past the bytes gives the item warning first. No warnings means the
	// parse must succeed.
	const struct
	{
		const char* name;
		Bytes bytes;
		size_t chunks;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "one chunk, CNAME of 2 bytes",
			sdesBytes(1, { 0, 0, 0, 9, 1, 2, 'a', 'b', 0, 0, 0, 0 }),
			1u,
			{} },
		{ "count 0", sdesBytes(0, {}), 0u, {} },
		{ "chunk without items", sdesBytes(1, { 0, 0, 0, 9, 0, 0, 0, 0 }), 1u, {} },
		{ "items end at the end of the packet",
			sdesBytes(1, { 0, 0, 0, 9, 1, 2, 'a', 'b' }),
			0u,
			{ nullOctetWarning, countWarning } },
		{ "one null octet where three are needed",
			sdesBytes(1, { 0, 0, 0, 9, 1, 2, 'a', 'b', 0 }),
			0u,
			{ "WRTC::RTCP::Sdes::Parse() | invalid SDES chunk (missing additional null octets "
				"[needed:3, found:0]), discarded",
				countWarning } },
		{ "a non-zero byte among the padding",
			sdesBytes(1, { 0, 0, 0, 9, 1, 2, 'a', 'b', 0, 0, 7, 0 }),
			0u,
			{ "WRTC::RTCP::Sdes::Parse() | invalid SDES chunk (missing additional null octets "
				"[needed:3, found:1]), discarded",
				countWarning } },
		{ "item length beyond the packet",
			sdesBytes(1, { 0, 0, 0, 9, 1, 9, 'a', 'b' }),
			0u,
			{ itemWarning, nullOctetWarning, countWarning } },
		{ "only an SSRC", sdesBytes(1, { 0, 0, 0, 9 }), 0u, { nullOctetWarning, countWarning } },
		{ "count 2, one valid chunk",
			sdesBytes(2, { 0, 0, 0, 9, 1, 2, 'a', 'b', 0, 0, 0, 0 }),
			0u,
			{ countWarning } },
		{ "two chunks, second with two items",
			sdesBytes(2, { 0, 0, 0, 9, 1, 1, 'a', 0, 0, 0, 0, 8, 1, 1, 'b', 2, 0, 0, 0, 0 }),
			2u,
			{} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Declared right before Parse, so its sink collects only this parse's lines, with the rtcp
		// tag enabled at WARN.
		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::SdesPacket> packet(
			RTC::RTCP::SdesPacket::Parse(c.bytes.data(), c.bytes.size()));

		// A null packet must come with warnings, and a parsed packet with none.
		EXPECT_EQ(packet != nullptr, c.warnings.empty());
		EXPECT_EQ(log.Lines('W'), c.warnings);

		if (packet)
		{
			// With count 0 the packet holds nothing, so its size is 0 even though a 4-byte header
			// was read.
			EXPECT_EQ(packet->GetCount(), c.chunks);
			// The chunks take exactly the bytes after the header.
			EXPECT_EQ(packet->GetSize(), c.chunks == 0u ? 0u : c.bytes.size());
		}
	}
}

TEST(RtcpSdes, ParsedItemsReadTheReceivedBytes)
{
	// One chunk: SSRC 9, a CNAME of 3 bytes and a TOOL item (type 6) of 1 byte make 4 + 5 + 3 = 12
	// bytes. At least one null octet is required, so four nulls pad it to 16.
	const Bytes bytes = sdesBytes(1, { 0, 0, 0, 9, 1, 3, 'a', 'b', 'c', 6, 1, 'T', 0, 0, 0, 0 });
	std::unique_ptr<RTC::RTCP::SdesPacket> packet(
		RTC::RTCP::SdesPacket::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);
	ASSERT_EQ(packet->GetCount(), 1u);

	// Begin() yields chunk pointers, so dereferencing it gives the first chunk.
	const auto* chunk = *packet->Begin();

	EXPECT_EQ(chunk->GetSsrc(), 9u);
	ASSERT_EQ(chunk->End() - chunk->Begin(), 2);

	// The items keep the order in which they were received.
	const auto* cname = chunk->Begin()[0];
	const auto* tool = chunk->Begin()[1];

	EXPECT_EQ(cname->GetType(), RTC::RTCP::SdesItem::Type::CNAME);
	EXPECT_EQ(std::string(cname->GetValue(), cname->GetLength()), "abc");
	EXPECT_EQ(tool->GetType(), RTC::RTCP::SdesItem::Type::TOOL);
	EXPECT_EQ(std::string(tool->GetValue(), tool->GetLength()), "T");
}

TEST(RtcpSdes, SplitsEvery31Chunks)
{
	RTC::RTCP::SdesPacket packet;

	// The count field has five bits, so one packet can announce at most 31 chunks; the 32nd chunk,
	// SSRC 31, must go into a second packet.
	for (uint32_t i = 0u; i < 32u; ++i)
	{
		// CNAMEs of 1 to 4 bytes, so that chunk sizes differ.
		packet.AddChunk(makeChunk(i, std::string(i % 4u + 1u, 'c')));
	}

	const Bytes bytes = RtcpTest::Serialize(packet);
	// WalkHeaders also fails the test if the two lengths do not add up to the whole buffer.
	const auto headers = RtcpTest::WalkHeaders(bytes);

	ASSERT_EQ(headers.size(), 2u);
	EXPECT_EQ(headers[0].count, 31u);
	EXPECT_EQ(headers[1].count, 1u);
	EXPECT_EQ(headers[0].type, 202u);
	EXPECT_EQ(headers[1].type, 202u);

	// Each part parses on its own into the chunks it announces.
	const std::unique_ptr<RTC::RTCP::SdesPacket> first(
		RTC::RTCP::SdesPacket::Parse(bytes.data(), headers[0].size));
	// The second packet starts right after the first packet's size, as derived from its length
	// field.
	const std::unique_ptr<RTC::RTCP::SdesPacket> second(
		RTC::RTCP::SdesPacket::Parse(bytes.data() + headers[0].size, headers[1].size));

	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(first->GetCount(), 31u);
	EXPECT_EQ(second->GetCount(), 1u);
	EXPECT_EQ((*second->Begin())->GetSsrc(), 31u);
}

TEST(RtcpSdes, ItemTypeNames)
{
	const struct
	{
		uint8_t type;
		const char* name;
	} cases[] = {
		{ 0, "END" }, { 1, "CNAME" }, { 2, "NAME" }, { 3, "EMAIL" }, { 4, "PHONE" },
		{ 5, "LOC" }, { 6, "TOOL" },  { 7, "NOTE" }, { 8, "PRIV" },  { 9, "UNKNOWN" },
	};

	for (const auto& c : cases)
	{
		// Type 9 lies past PRIV, so it maps to UNKNOWN.
		EXPECT_EQ(
			RTC::RTCP::SdesItem::TypeToString(static_cast<RTC::RTCP::SdesItem::Type>(c.type)), c.name);
	}
}
