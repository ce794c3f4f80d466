/*
 * Tests the RTP packet class against raw byte buffers: parsing and validation of the fixed header,
 * CSRCs, header extensions and padding, header field writes, payload and padding resizing inside
 * the buffer's tail room, RTX encode and decode, cloning, moving to another buffer, forwarding to
 * a shared codec handler, per-thread packet ids, and the text and FlatBuffers dumps. Most tests go
 * through the helper Parse with a Storage whose buffer becomes the packet's buffer, so each edit
 * is checked byte for byte against what sits in memory. Table-driven tests run each case under
 * SCOPED_TRACE so a failure names its case.
 */
#include "rtc/rtp/Packet.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/PacketHelpers.hpp"

using namespace PacketHelpers;
using RTC::RTP::Packet;

namespace
{
	// Records what the packet forwards to its codec handler.
	class RecordingHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		// Bumps the caller's counter when destroyed, so a test can see exactly when the last
		// packet sharing this handler lets go of it.
		explicit RecordingHandler(int* destroyedCount) : destroyed(destroyedCount) {}
		~RecordingHandler() override { ++*this->destroyed; }

		void Dump(int /*indentation*/) const override {}
		// Always sets the marker and returns false, the opposite of the packet's answers when it
		// has no handler, so forwarding is visible in the results.
		bool Process(
			RTC::RTP::Codecs::EncodingContext* /*context*/, Packet* /*packet*/, bool& marker) override
		{
			marker = true;

			return false;
		}
		// Collects every packet the handler is told about; after a clone this holds the clone's
		// pointer.
		void RtpPacketChanged(Packet* packet) override { this->servedPackets.push_back(packet); }
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return std::make_unique<RTC::RTP::Codecs::PayloadDescriptor::Encoder>();
		}
		void
		Encode(Packet* /*packet*/, RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
			++this->encodes;
		}
		void Restore(Packet* /*packet*/) override { ++this->restores; }
		// Fixed non-zero layers and a key frame, so forwarded answers differ from the packet's
		// defaults of 0 and false.
		uint8_t GetSpatialLayer() const override { return 2; }
		uint8_t GetTemporalLayer() const override { return 1; }
		bool IsKeyFrame() const override { return true; }

	public:
		int* destroyed;
		std::vector<Packet*> servedPackets;
		int encodes { 0 };
		int restores { 0 };
	};
} // namespace

TEST(RtpPacket, ParseAndValidate)
{
	// An empty warning list means the bytes must parse; payloadLength is only checked in that
	// case.
	struct Case
	{
		const char* name;
		Bytes bytes;
		// Empty: the packet parses.
		std::vector<std::string> warnings;
		size_t payloadLength { 0 };
	};

	// First byte 0x8F is RTP version 2 with a CSRC count of 15, so the full header needs 12 + 15 *
	// 4 = 72 bytes; csrc15Short has 71.
	Bytes csrc15 = Header(0x8F);
	csrc15.resize(12 + 60);
	Bytes csrc15Short = csrc15;
	csrc15Short.pop_back();
	// 11 bytes, one short of the 12-byte fixed header.
	Bytes shortHeader = Header();
	shortHeader.pop_back();

	// Worked cases: 0x13 announces id 1 with 3 + 1 = 4 value bytes, but a one-word block leaves
	// only 3 after the element byte; the two-byte element id 5 needs 2 + 3 = 5 bytes of a 4-byte
	// block; padding counts 4 and 3 follow a header with only 3 bytes after it; 0xB0 with an empty
	// 0xBEDE block and trailing count 2 leaves payload AA BB; profile 0x1234 with one word skips 1
	// 2 3 4, leaving payload 9.
	const Case cases[] = {
		{ "bare 12-byte header", Header(), {}, 0 },
		{ "version 3", Header(0xC0), { "Parse() | not a RTP Packet" } },
		{ "version 1", Header(0x40), { "Parse() | not a RTP Packet" } },
		{ "11 bytes", shortHeader, { "not a RTP Packet" } },
		{ "15 CSRCs in 71 bytes",
			csrc15Short,
			{ "Validate() | invalid Packet, not enough space for the announced CSRC list" } },
		{ "15 CSRCs in 72 bytes", csrc15, {}, 0 },
		{ "extension bit without extension header",
			Concat({ Header(0x90), { 0xBE, 0xDE, 0x00 } }),
			{ "invalid Packet, not enough space for the announced Header Extension" } },
		{ "extension length past the end",
			Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0x00, 0x00 } }),
			{ "invalid Packet, not enough space for the announced Header Extension value" } },
		{ "one-byte element past its block",
			Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x01, 0x13, 0xAA, 0xBB, 0xCC, 0xDD } }),
			{ "not enough space for the announced value of the One-Byte Extension with id 1",
				"invalid Packet, invalid Extensions" } },
		{ "two-byte element past its block",
			Concat({ Header(0x90), { 0x10, 0x00, 0x00, 0x01, 0x05, 0x03, 0xAA, 0xBB, 0xCC } }),
			{ "not enough space for the announced value of the Two-Bytes Extension with id 5",
				"invalid Packet, invalid Extensions" } },
		{ "padding byte 0",
			Concat({ Header(0xA0), { 0x01, 0x02, 0x00 } }),
			{ "invalid Packet, padding byte cannot be 0" } },
		{ "padding longer than the bytes after the header",
			Concat({ Header(0xA0), { 0x01, 0x02, 0x04 } }),
			{ "invalid Packet, not enough space for announced padding" } },
		{ "padding equal to the bytes after the header",
			Concat({ Header(0xA0), { 0x00, 0x00, 0x03 } }),
			{},
			0 },
		{ "payload after an empty one-byte block, padded",
			Concat({ Header(0xB0), { 0xBE, 0xDE, 0x00, 0x00, 0xAA, 0xBB, 0x00, 0x02 } }),
			{},
			2 },
		{ "other profile is valid",
			Concat({ Header(0x90), { 0x12, 0x34, 0x00, 0x01, 1, 2, 3, 4, 9 } }),
			{},
			1 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		LogCapture log;
		Storage storage;
		const auto packet = Parse(storage, c.bytes);

		// Parsing succeeds exactly when no warning is expected.
		EXPECT_EQ(packet != nullptr, c.warnings.empty());
		// IsRtp only applies the version and minimum-size checks, so bytes refused later for CSRC,
		// extension or padding problems still count as RTP.
		EXPECT_EQ(
			Packet::IsRtp(c.bytes.data(), c.bytes.size()),
			c.warnings.empty() || c.warnings[0].find("not a RTP Packet") == std::string::npos);

		for (const auto& warning : c.warnings)
		{
			EXPECT_TRUE(log.Contains(warning)) << warning;
		}

		if (packet)
		{
			// A packet that parses must log nothing.
			EXPECT_TRUE(log.sink.lines.empty());
			EXPECT_EQ(packet->GetPayloadLength(), c.payloadLength);
			EXPECT_EQ(packet->GetLength(), c.bytes.size());
			// The packet works on the caller's buffer in place rather than on a copy.
			EXPECT_EQ(packet->GetBuffer(), storage.buffer.data());
		}
	}
}

TEST(RtpPacket, ParseBufferBounds)
{
	Bytes bytes = Header();
	bytes.resize(100);

	// A buffer length of 99 below the packet length of 100 is refused with a throw, not a null
	// result.
	EXPECT_THROW(Packet::Parse(bytes.data(), 100, 99), QuorvelTypeError);

	// No room beyond the packet: in place, and growth is refused.
	std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);
	// Without a buffer length the buffer is taken to be exactly the packet length.
	EXPECT_EQ(packet->GetBufferLength(), 100u);
	// Adding one padding byte needs one more byte of buffer, so it throws and the length stays at
	// 100.
	EXPECT_THROW(packet->SetPaddingLength(1), QuorvelTypeError);
	EXPECT_EQ(packet->GetLength(), 100u);
}

TEST(RtpPacket, FactoryAndHeaderFields)
{
	// One byte below the 12-byte fixed header.
	uint8_t small[11];

	try
	{
		std::unique_ptr<Packet> refused(Packet::Factory(small, sizeof(small)));
		// Reached only if Factory accepted the 11 bytes.
		ADD_FAILURE() << "no throw";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "no space for fixed header");
	}

	uint8_t buffer[12];
	// Pre-filling with 0xEE shows Factory writes every header byte: 0x80 (version 2) first and
	// zeros after.
	std::memset(buffer, 0xEE, sizeof(buffer));
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(BytesOf(*packet), Bytes({ 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

	packet->SetMarker(true);
	// The payload type takes the low 7 bits of byte 1 and the marker its top bit, so 0xFF with the
	// marker set stores 0x80 | 0x7F = 0xFF.
	packet->SetPayloadType(0xFF);
	EXPECT_EQ(buffer[1], 0xFF) << "payload type cut to 7 bits, marker kept";

	packet->SetMarker(false);
	EXPECT_EQ(buffer[1], 0x7F) << "marker cleared, payload type kept";
	EXPECT_EQ(packet->GetPayloadType(), 0x7F);

	// Multi-byte header fields are stored big-endian, as the expected bytes below show.
	packet->SetSequenceNumber(0xA1B2);
	packet->SetTimestamp(0xC1C2C3C4);
	packet->SetSsrc(0xD1D2D3D4);

	EXPECT_EQ(
		BytesOf(*packet),
		Bytes({ 0x80, 0x7F, 0xA1, 0xB2, 0xC1, 0xC2, 0xC3, 0xC4, 0xD1, 0xD2, 0xD3, 0xD4 }));
	EXPECT_EQ(packet->GetSequenceNumber(), 0xA1B2);
	EXPECT_EQ(packet->GetTimestamp(), 0xC1C2C3C4u);
	EXPECT_EQ(packet->GetSsrc(), 0xD1D2D3D4u);
	EXPECT_FALSE(packet->HasMarker());
}

TEST(RtpPacket, PayloadAndPaddingEdits)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		// Captureless lambdas convert to this plain function pointer.
		void (*edit)(Packet&);
		Bytes expected;
	};

	// The padding bit (0xA0) and trailing count 3 give payload AA BB followed by 3 padding bytes.
	const Bytes padded = Concat({ Header(0xA0), { 0xAA, 0xBB, 0x00, 0x00, 0x03 } });
	const Bytes plain = Concat({ Header(), { 0xA1, 0xA2, 0xA3, 0xA4 } });

	// ShiftPayload(1, 2) on payload AA BB moves BB from offset 1 to 3 and drops padding; offsets 1
	// and 2 keep their old bytes BB and 00, giving AA BB 00 BB. PadTo4Bytes grows 13 bytes to 16
	// with 3 padding bytes ending in count 3, and turns a 16-byte all-padding tail into the bare
	// 12-byte header.
	const Case cases[] = {
		{ "SetPayload(null, 0) on a padded packet leaves the header", padded,
			[](Packet& p) { p.SetPayload(nullptr, 0); }, Header(0x80) },
		{ "SetPayload replaces payload and padding", padded,
			[](Packet& p)
			{
				const uint8_t data[] = { 1, 2, 3 };
				p.SetPayload(data, 3);
			},
			Concat({ Header(0x80), { 1, 2, 3 } }) },
		{ "ShiftPayload opens a gap and drops padding", padded, [](Packet& p) { p.ShiftPayload(1, 2); },
			Concat({ Header(0x80), { 0xAA, 0xBB, 0x00, 0xBB } }) },
		{ "ShiftPayload closes a gap", plain, [](Packet& p) { p.ShiftPayload(1, -2); },
			Concat({ Header(), { 0xA1, 0xA4 } }) },
		{ "ShiftPayload by minus the payload length empties it", plain,
			[](Packet& p) { p.ShiftPayload(0, -4); }, Header() },
		{ "SetPaddingLength adds padding", plain, [](Packet& p) { p.SetPaddingLength(2); },
			Concat({ Header(0xA0), { 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x02 } }) },
		{ "SetPaddingLength 0 removes padding", padded, [](Packet& p) { p.SetPaddingLength(0); },
			Concat({ Header(0x80), { 0xAA, 0xBB } }) },
		{ "PadTo4Bytes on 13 bytes", Concat({ Header(), { 0x01 } }), [](Packet& p) { p.PadTo4Bytes(); },
			Concat({ Header(0xA0), { 0x01, 0x00, 0x00, 0x03 } }) },
		{ "PadTo4Bytes removes all-padding tail", Concat({ Header(0xA0), { 0x00, 0x00, 0x00, 0x04 } }),
			[](Packet& p) { p.PadTo4Bytes(); }, Header(0x80) },
		{ "PadTo4Bytes on an aligned packet changes nothing", plain, [](Packet& p) { p.PadTo4Bytes(); },
			plain },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Storage storage;
		// The third argument leaves 8 spare bytes past the packet, enough for every growing edit
		// here.
		auto packet = Parse(storage, c.bytes, 8);

		ASSERT_NE(packet, nullptr);

		c.edit(*packet);

		// The tail room is zero-filled, so bytes the edits leave alone are 0.
		EXPECT_EQ(BytesOf(*packet), c.expected);

		// Whatever was edited must still validate as it stands.
		Bytes copy = BytesOf(*packet);
		// The copy's size is the packet length, so validation sees no spare room.
		std::unique_ptr<Packet> reparsed(Packet::Parse(copy.data(), copy.size()));

		EXPECT_NE(reparsed, nullptr);
	}
}

TEST(RtpPacket, PayloadEditRefusals)
{
	const Bytes plain = Concat({ Header(), { 0xA1, 0xA2, 0xA3, 0xA4 } });
	Storage storage;
	// No spare bytes past the packet, so any growth must be refused.
	auto packet = Parse(storage, plain, 0);

	ASSERT_NE(packet, nullptr);

	// A null pointer with a non-zero length is refused.
	EXPECT_THROW(packet->SetPayload(nullptr, 1), QuorvelTypeError);
	// Offset 4 equals the 4-byte payload length and is out of range.
	EXPECT_THROW(packet->ShiftPayload(4, 1), QuorvelTypeError);
	// Removing 3 bytes from offset 2 would run past the 4-byte payload.
	EXPECT_THROW(packet->ShiftPayload(2, -3), QuorvelTypeError);
	// No tail room: growth throws.
	EXPECT_THROW(packet->ShiftPayload(0, 1), QuorvelTypeError);
	// A fifth payload byte needs one byte of room that does not exist.
	EXPECT_THROW(packet->SetPayloadLength(5), QuorvelTypeError);

	// Every refused edit leaves the bytes untouched.
	EXPECT_EQ(BytesOf(*packet), plain);
}

TEST(RtpPacket, RtxRoundTrip)
{
	// Seq 0x1234, marker set, payload AA BB, 4 padding bytes.
	Bytes media = Concat({ Header(0xA0), { 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x04 } });
	// Marker bit plus payload type 96 in byte 1.
	media[1] = 0x80 | 96;
	// SSRC 1000 at byte offset 8.
	Utils::BigEndian::Write32(media.data(), 8, 1000);

	Storage storage;
	auto packet = Parse(storage, media, 0);

	ASSERT_NE(packet, nullptr);

	// Encoding prepends the original sequence number 0x1234, drops the 4 padding bytes and keeps
	// the marker: 12 + 2 + 2 = 16 bytes, 2 fewer than the 18 of the media packet.
	packet->RtxEncode(97, 2000, 7);

	EXPECT_EQ(PayloadOf(*packet), Bytes({ 0x12, 0x34, 0xAA, 0xBB }));
	EXPECT_EQ(packet->GetPaddingLength(), 0);
	EXPECT_EQ(packet->GetPayloadType(), 97);
	EXPECT_TRUE(packet->HasMarker());
	EXPECT_EQ(packet->GetSsrc(), 2000u);
	EXPECT_EQ(packet->GetSequenceNumber(), 7);
	EXPECT_EQ(packet->GetLength(), media.size() - 2);

	// Decoding takes back the media payload type and SSRC, restores the sequence number from the
	// first two payload bytes and removes them; padding is not restored, so the first byte becomes
	// 0x80.
	ASSERT_TRUE(packet->RtxDecode(96, 1000));

	Bytes unpadded = Concat({ Header(0x80), { 0xAA, 0xBB } });
	unpadded[1] = 0x80 | 96;
	Utils::BigEndian::Write32(unpadded.data(), 8, 1000);

	EXPECT_EQ(BytesOf(*packet), unpadded);
}

TEST(RtpPacket, RtxRefusals)
{
	const Bytes oneBytePayload = Concat({ Header(), { 0xAA } });
	Storage storage;
	auto packet = Parse(storage, oneBytePayload, 1);

	ASSERT_NE(packet, nullptr);
	// A 1-byte payload cannot hold the 2-byte original sequence number, so decoding refuses
	// without changing anything.
	EXPECT_FALSE(packet->RtxDecode(1, 2));
	EXPECT_EQ(BytesOf(*packet), oneBytePayload);

	// One spare byte is not enough for the 2-byte OSN: nothing moves.
	EXPECT_THROW(packet->RtxEncode(97, 2000, 7), QuorvelTypeError);
	EXPECT_EQ(BytesOf(*packet), oneBytePayload);
}

TEST(RtpPacket, CloneCopiesBytesAndLookupState)
{
	// 0x12 is id 1 with 3 value bytes, 'abc', in a one-word 0xBEDE block, followed by payload 01
	// 02 03.
	const Bytes bytes =
		Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x01, 0x12, 'a', 'b', 'c' }, { 0x01, 0x02, 0x03 } });
	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);

	packet->AssignExtensionIds(ForwardedIds());

	std::vector<uint8_t> cloneBuffer(bytes.size() + 10);
	// The clone copies into the given buffer and takes its whole size, 10 bytes more than the
	// packet, as buffer length.
	std::unique_ptr<Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	// The original's bytes change afterwards; the clone must not see it.
	std::memset(storage.buffer.data(), 0, storage.buffer.size());

	std::string mid;
	EXPECT_EQ(BytesOf(*clone), bytes);
	EXPECT_EQ(clone->GetBufferLength(), cloneBuffer.size());
	EXPECT_TRUE(clone->ReadMid(mid));
	EXPECT_EQ(mid, "abc");

	std::vector<uint8_t> tooSmall(bytes.size() - 1);
	// A buffer one byte shorter than the packet is refused.
	EXPECT_THROW(clone->Clone(tooSmall.data(), tooSmall.size()), QuorvelTypeError);
}

TEST(RtpPacket, CodecHandlerIsSharedAndForwarded)
{
	Storage storage;
	auto packet = Parse(storage, Concat({ Header(), { 0x01, 0x02 } }));

	ASSERT_NE(packet, nullptr);

	// Without a handler every hook is neutral.
	bool marker { false };
	// With no handler, ProcessPayload returns true and leaves the marker as it was.
	EXPECT_TRUE(packet->ProcessPayload(nullptr, marker));
	EXPECT_FALSE(marker);
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);
	EXPECT_FALSE(packet->IsKeyFrame());
	EXPECT_EQ(packet->GetSpatialLayer(), 0);
	EXPECT_EQ(packet->GetTemporalLayer(), 0);
	packet->RestorePayload();

	int destroyed { 0 };
	// Owned by the packet once set; the test only keeps the pointer to read counters.
	auto* first = new RecordingHandler(&destroyed);

	packet->SetPayloadDescriptorHandler(first);

	std::vector<uint8_t> cloneBuffer(64);
	// The clone shares the handler and the handler is told about the clone through
	// RtpPacketChanged.
	std::unique_ptr<Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	EXPECT_EQ(first->servedPackets, std::vector<Packet*>({ clone.get() }));
	EXPECT_FALSE(clone->ProcessPayload(nullptr, marker));
	EXPECT_TRUE(marker);
	EXPECT_TRUE(clone->IsKeyFrame());
	EXPECT_EQ(clone->GetSpatialLayer(), 2);
	EXPECT_EQ(clone->GetTemporalLayer(), 1);

	auto encoder = clone->GetPayloadEncoder();
	ASSERT_NE(encoder, nullptr);
	clone->EncodePayload(encoder.get());
	clone->RestorePayload();
	EXPECT_EQ(first->encodes, 1);
	EXPECT_EQ(first->restores, 1);

	// Replacing the packet's handler keeps the first alive for the clone.
	packet->SetPayloadDescriptorHandler(new RecordingHandler(&destroyed));
	EXPECT_EQ(destroyed, 0);

	// The clone held the last reference to the first handler.
	clone.reset();
	EXPECT_EQ(destroyed, 1);

	// The packet's own second handler goes with it.
	packet.reset();
	EXPECT_EQ(destroyed, 2);
}

TEST(RtpPacket, PacketIdPerThread)
{
	uint32_t first { 0 };
	uint32_t second { 0 };

	// A fresh thread draws a fresh start value.
	std::thread(
		[&]()
		{
			// Consecutive calls on one thread give consecutive ids.
			first = Packet::GetNextQuorvelPacketId();
			second = Packet::GetNextQuorvelPacketId();
		})
		.join();

	EXPECT_LT(first, 0x80000000u);
	EXPECT_EQ(second, first + 1);
}

TEST(RtpPacket, Dump)
{
	// MID "ab" (id 1), abs-send-time (id 3), unknown id 5; 2-byte payload; one padding byte.
	const Bytes bytes =
		Concat({ Header(0xB1),
						 { 0x11, 0x22, 0x33, 0x44 },
						 { 0xBE, 0xDE, 0x00, 0x03 },
						 { 0x11, 'a', 'b', 0x32, 0x04, 0x00, 0x00, 0x50, 0x07, 0x00, 0x00, 0x00 },
						 { 0xEE, 0xFF, 0x01 } });
	Storage storage;
	// 3 spare bytes make the buffer length 35 + 3 = 38.
	auto packet = Parse(storage, bytes, 3);

	ASSERT_NE(packet, nullptr);

	RTC::RTP::HeaderExtensionIds ids;
	ids.mid = 1;
	ids.absSendTime = 3;
	packet->AssignExtensionIds(ids);

	TestLogSink sink;

	packet->Dump(1);

	// 35 = 12 header + 4 CSRC + 4 extension header + 12 block + 2 payload + 1 padding. 48862 is
	// profile 0xBEDE; 0x32 is id 3 with bytes 04 00 00 = 262144; 0x50 is id 5 with one byte,
	// listed among elements but not under Extensions as no id was assigned to it; 35 is not a
	// multiple of 4.
	const std::vector<std::string> expected = {
		"X  <RTP::Packet>",
		"X    length: 35 (buffer length: 38)",
		"X    sequence number: 4660",
		"X    timestamp: 16909060",
		"X    marker: false",
		"X    payload type: 96",
		"X    ssrc: 168496141",
		"X    csrcs: true",
		"X    header extension: id:48862, value length:12",
		"X    RFC5285 extensions (One-Byte): {id:1, len:2}, {id:3, len:3}, {id:5, len:1}",
		"X    <Extensions>",
		"X      mid: id:1, value:'ab'",
		"X      absSendTime: id:3, value:262144",
		"X    </Extensions>",
		"X    payload length: 2",
		"X    padding length: 1",
		"X    padded to 4 bytes: no",
		"X  </RTP::Packet>",
	};

	EXPECT_EQ(sink.lines, expected);
}

TEST(RtpPacket, DumpTwoBytesElementsInIdOrder)
{
	// Profile 0x1000 with two words holds id 7 with length 0, then id 2 with length 1 and value
	// AA, then three zero padding bytes; the dump lists id 2 first although id 7 comes first in
	// the bytes.
	const Bytes bytes = Concat(
		{ Header(0x90), { 0x10, 0x00, 0x00, 0x02, 0x07, 0x00, 0x02, 0x01, 0xAA, 0x00, 0x00, 0x00 } });
	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);

	TestLogSink sink;

	packet->Dump(0);

	EXPECT_NE(
		std::find(
			sink.lines.begin(), sink.lines.end(),
			"X  RFC5285 extensions (Two-Bytes): {id:2, len:1}, {id:7, len:0}"),
		sink.lines.end());
}

TEST(RtpPacket, SerializeMovesToAnotherBuffer)
{
	const Bytes bytes =
		Concat({ Header(0x90), { 0xBE, 0xDE, 0x00, 0x01, 0x12, 'a', 'b', 'c' }, { 0xEE } });
	Storage storage;
	auto packet = Parse(storage, bytes);

	ASSERT_NE(packet, nullptr);

	packet->AssignExtensionIds(ForwardedIds());

	// Collects each buffer the packet reports as no longer used.
	std::vector<uint8_t*> released;
	RTC::Serializable::BufferReleasedListener listener =
		[&released](const RTC::Serializable* /*object*/, uint8_t* buffer)
	{ released.push_back(buffer); };

	packet->SetBufferReleasedListener(&listener);

	std::vector<uint8_t> other(64);
	// The packet copies itself into `other` and works from there, so clearing the old storage must
	// not affect it.
	packet->Serialize(other.data(), other.size());
	std::memset(storage.buffer.data(), 0, storage.buffer.size());

	// Positions are relative to the extension block, so lookups still work.
	std::string mid;
	EXPECT_EQ(BytesOf(*packet), bytes);
	EXPECT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "abc");
	EXPECT_TRUE(packet->UpdateMid("xy"));
	// By now only the first buffer has been handed back; updating the MID does not report another.
	EXPECT_EQ(released, std::vector<uint8_t*>({ storage.buffer.data() }));

	packet.reset();
	// Destruction hands back the buffer the packet was using last.
	EXPECT_EQ(released, std::vector<uint8_t*>({ storage.buffer.data(), other.data() }));
}

TEST(RtpPacket, FillBuffer)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		const char* mid;
		const char* rid;
		const char* rrid;
		std::optional<uint16_t> wideSeqNumber;
	};

	// In the second case the three-word block holds id 1 "m1", id 3 "r0" and id 5 with bytes 01
	// 02, read as 0x0102, then three padding bytes before payload 1 2 3.
	const Case cases[] = {
		{ "no extensions", Concat({ Header(), { 1, 2, 3 } }), nullptr, nullptr, nullptr, std::nullopt },
		// An RTX packet: only the repaired RID, which also answers as the RID.
		{ "MID, repaired RID and transport-wide seq",
			Concat({ Header(0x90),
							 { 0xBE, 0xDE, 0x00, 0x03 },
							 { 0x11, 'm', '1', 0x31, 'r', '0', 0x51, 0x01, 0x02, 0x00, 0x00, 0x00 },
							 { 1, 2, 3 } }),
			"m1", "r0", "r0", 0x0102 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Storage storage;
		auto packet = Parse(storage, c.bytes);

		ASSERT_NE(packet, nullptr);
		packet->AssignExtensionIds(ForwardedIds());

		flatbuffers::FlatBufferBuilder builder;
		// FillBuffer returns the root offset, and Finish closes the buffer so GetRoot can read it.
		builder.Finish(packet->FillBuffer(builder));

		const auto* dump = flatbuffers::GetRoot<FBS::RtpPacket::Dump>(builder.GetBufferPointer());
		// Maps an absent string to nullopt so absent and present fields compare in one check.
		const auto text = [](const flatbuffers::String* value)
		{ return value ? std::optional<std::string>(value->str()) : std::nullopt; };
		const auto expected = [](const char* value)
		{ return value ? std::optional<std::string>(value) : std::nullopt; };

		EXPECT_EQ(dump->payloadType(), 96);
		EXPECT_EQ(dump->sequenceNumber(), 0x1234);
		EXPECT_EQ(dump->timestamp(), 0x01020304u);
		EXPECT_FALSE(dump->marker());
		EXPECT_EQ(dump->ssrc(), 0x0A0B0C0Du);
		EXPECT_FALSE(dump->isKeyFrame());
		// size is the whole packet length, while payloadSize counts only payload 1 2 3.
		EXPECT_EQ(dump->size(), c.bytes.size());
		EXPECT_EQ(dump->payloadSize(), 3u);
		EXPECT_EQ(text(dump->mid()), expected(c.mid));
		EXPECT_EQ(text(dump->rid()), expected(c.rid));
		EXPECT_EQ(text(dump->rrid()), expected(c.rrid));
		EXPECT_EQ(
			dump->wideSequenceNumber() ? std::optional<uint16_t>(*dump->wideSequenceNumber())
																 : std::nullopt,
			c.wideSeqNumber);
	}
}
