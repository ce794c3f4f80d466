/*
 * Tests the SCTP Packet class. They cover parsing a byte buffer into chunks, with a logged warning
 * whenever a packet is refused, and building a packet in place with Factory. They also check the
 * CRC-32C checksum against a bit-by-bit reference, cloning and serializing into other buffers,
 * dumps and the type-name tables. Inputs are a fixed 12-byte common header with chunk bytes
 * appended. Built packets follow one order: Factory into a buffer, start a chunk, set its values,
 * then Consolidate so the packet takes in the chunk's length; only then can another chunk be
 * added.
 */
#include "rtc/sctp/packet/Packet.hpp"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/UnknownChunk.hpp"
#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "tests/DeathTest.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	// CRC-32C bit by bit (Castagnoli, reflected), independent of the table
	// the worker uses.
	uint32_t bitwiseCrc32c(const uint8_t* data, size_t length)
	{
		// Starts from all ones, and the final inversion undoes it, so a buffer of zeros still
		// gives a nonzero CRC.
		uint32_t crc { 0xFFFFFFFFu };

		// Each byte is folded into the low 8 bits and then shifted out one bit at a time, least
		// significant bit first, as the reflected form requires.
		for (size_t i = 0u; i < length; ++i)
		{
			crc ^= data[i];

			for (int bit = 0; bit < 8; ++bit)
			{
				// 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
				// polynomial is XORed in only after shifting out a 1 bit, with no branch.
				crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
			}
		}

		return ~crc;
	}

	// Common header: ports 5000 and 5001, tag 0x01020304, checksum 0.
	Bytes header()
	{
		// Fields in order: source port (2 bytes), destination port (2), verification tag (4) and
		// checksum (4), each big endian, 12 bytes in all.
		return { 0x13, 0x88, 0x13, 0x89, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00 };
	}

	// No checksum is computed, so every packet from here carries checksum 0, and Parse still
	// accepts them.
	Bytes withChunks(const Bytes& chunks)
	{
		Bytes bytes = header();

		bytes.insert(bytes.end(), chunks.begin(), chunks.end());

		return bytes;
	}
} // namespace

TEST(SctpPacket, ParsesOnlyWellFormedPackets)
{
	// Each case gives the input, whether Parse should return a packet, the expected chunk count,
	// and a substring of the first warning when it should not.
	const struct
	{
		const char* what;
		Bytes bytes;
		bool valid;
		size_t chunks;
		const char* warning;
	} cases[] = {
		{ "header only", header(), true, 0u, nullptr },
		{ "13 bytes", withChunks({ 0x00 }), false, 0u, "not an SCTP Packet" },
		{ "14 bytes", withChunks({ 0x00, 0x00 }), false, 0u, "not an SCTP Packet" },
		{ "11 bytes", Bytes(11u, 0u), false, 0u, "not an SCTP Packet" },
		{ "COOKIE ACK", withChunks({ 0x0B, 0x00, 0x00, 0x04 }), true, 1u, nullptr },
		{ "two chunks", withChunks({ 0x0B, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x04 }), true, 2u,
			nullptr },
		// A chunk Length of 3 is below the TLV header.
		{ "Length 3", withChunks({ 0x0B, 0x00, 0x00, 0x03 }), false, 0u,
			"WRTC::SCTP::TLV::IsTLV() | Length field must have value greater or equal than 4" },
		// Length 5 pads to 8, past the end of the datagram.
		{ "padding past the end",
			withChunks({ 0x0A, 0x00, 0x00, 0x05, 0xAA, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x05 }), false,
			0u,
			"WRTC::SCTP::TLV::IsTLV() | no space for 4-byte padded announced Length "
			"[paddedItemLength:8, bufferLength:4]" },
		{ "Length beyond the datagram", withChunks({ 0x0A, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00 }),
			false, 0u,
			"no space for 4-byte padded announced Length [paddedItemLength:16, bufferLength:8]" },
		// The class refuses its own chunk: the whole packet goes.
		{ "COOKIE ACK of Length 8", withChunks({ 0x0B, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }),
			false, 0u,
			"WRTC::SCTP::CookieAckChunk::ParseStrict() | CookieAckChunk Length field must be 4" },
	};

	// The 13- and 14-byte cases leave 1 or 2 bytes after the header, too few for a chunk header,
	// so the whole datagram is refused rather than the tail being ignored.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);

		// A fresh capture per case, at WARN level on the sctp tag, so the warning checked comes
		// from this parse alone.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);
		const std::unique_ptr<Packet> packet(Packet::Parse(c.bytes.data(), c.bytes.size()));

		// ASSERT stops the case on a mismatch, so the branches below never read a packet that
		// should not exist.
		ASSERT_EQ(packet != nullptr, c.valid);

		if (packet)
		{
			EXPECT_EQ(packet->GetChunksCount(), c.chunks);
			// The packet length covers the whole datagram, including the last chunk's padding.
			EXPECT_EQ(packet->GetLength(), c.bytes.size());
			EXPECT_EQ(packet->GetSourcePort(), 5000u);
			EXPECT_EQ(packet->GetDestinationPort(), 5001u);
			EXPECT_EQ(packet->GetVerificationTag(), 0x01020304u);
			// A valid packet must log nothing at WARN level or above.
			EXPECT_TRUE(log.sink.lines.empty());
		}
		else
		{
			ASSERT_FALSE(log.sink.lines.empty());
			// Only the first line is checked, and only as a substring, so some warnings omit their
			// prefix.
			EXPECT_NE(log.sink.lines.front().find(c.warning), std::string::npos)
				<< log.sink.lines.front();
		}
	}
}

// Every one of these types has no chunk class: they must come back as UnknownChunk and must not
// make the packet fail.
TEST(SctpPacket, ChunkTypesWithoutClassParseAsUnknownChunks)
{
	for (const uint8_t type : { 12, 13, 15, 63, 200, 255 })
	{
		SCOPED_TRACE(static_cast<int>(type));

		// Length 6 gives a 2-byte value (0xAB, 0xCD) plus 2 bytes of padding, 8 bytes in all.
		const Bytes bytes = withChunks({ type, 0x00, 0x00, 0x06, 0xAB, 0xCD, 0x00, 0x00 });
		const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(packet, nullptr);
		ASSERT_EQ(packet->GetChunksCount(), 1u);

		const auto* chunk = dynamic_cast<const UnknownChunk*>(packet->GetChunkAt(0u));

		ASSERT_NE(chunk, nullptr);
		EXPECT_TRUE(chunk->HasUnknownType());
		EXPECT_EQ(static_cast<uint8_t>(chunk->GetType()), type);
		ASSERT_EQ(chunk->GetUnknownValueLength(), 2u);
		EXPECT_EQ(chunk->GetUnknownValue()[1], 0xCD);
		// GetLength counts the padding, 8, while the value length excludes it, 2.
		EXPECT_EQ(chunk->GetLength(), 8u);
	}
}

TEST(SctpPacket, FactoryWritesAnEmptyPacket)
{
	uint8_t buffer[SctpTest::PacketBufferLength];

	// The 0xFF fill shows that Factory writes zeros into the whole header instead of trusting the
	// buffer.
	std::memset(buffer, 0xFF, sizeof(buffer));

	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(packet->GetChunksCount(), 0u);
	EXPECT_EQ(SctpTest::bytesOf(*packet), Bytes(12u, 0u));

	packet->SetSourcePort(5000u);
	packet->SetDestinationPort(5001u);
	packet->SetVerificationTag(0x01020304u);
	EXPECT_EQ(SctpTest::bytesOf(*packet), header());

	// One byte short of the 12-byte header.
	uint8_t small[11];

	try
	{
		std::unique_ptr<Packet> none(Packet::Factory(small, sizeof(small)));
		FAIL() << "no error";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "no space for common header");
	}
}

// The CRC-32C is carried least significant byte first at offset 8.
TEST(SctpPacket, ChecksumMatchesAnIndependentCrc32c)
{
	// COOKIE ECHO with Length 9: a 4-byte header and the 5 value bytes "cooki", padded to 12, so
	// the packet is 24 bytes.
	Bytes bytes = withChunks({ 0x0A, 0x00, 0x00, 0x09, 'c', 'o', 'o', 'k', 'i', 0x00, 0x00, 0x00 });
	const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);
	// Parse does not check the checksum; the zero field fails validation.
	EXPECT_FALSE(packet->ValidateCRC32cChecksum());

	// Parse reads the caller's bytes in place, so the checksum is written into `bytes`, as the
	// reads below show.
	packet->WriteCRC32cChecksum();

	Bytes zeroed = bytes;

	// The reference CRC is computed with the checksum field zeroed, which is how the field is
	// defined.
	std::memset(zeroed.data() + 8, 0, 4);

	const uint32_t crc = bitwiseCrc32c(zeroed.data(), zeroed.size());

	EXPECT_EQ(bytes[8], static_cast<uint8_t>(crc));
	EXPECT_EQ(bytes[9], static_cast<uint8_t>(crc >> 8));
	EXPECT_EQ(bytes[10], static_cast<uint8_t>(crc >> 16));
	EXPECT_EQ(bytes[11], static_cast<uint8_t>(crc >> 24));

	// Validation restores the field every time.
	EXPECT_TRUE(packet->ValidateCRC32cChecksum());
	// A second call still passes, so validation leaves the written checksum as it found it.
	EXPECT_TRUE(packet->ValidateCRC32cChecksum());
	EXPECT_EQ(bytes[8], static_cast<uint8_t>(crc));

	// Offset 20 lies inside the cookie value, and one flipped bit must fail the check.
	bytes[20] ^= 0x01;
	EXPECT_FALSE(packet->ValidateCRC32cChecksum());
}

// While a chunk started in the packet is not consolidated, neither AddChunk nor HandleInPlaceChunk
// may touch the packet.
TEST(SctpPacket, AddingWhileAChunkIsBuiltFails)
{
	uint8_t buffer[SctpTest::PacketBufferLength];
	uint8_t other[64];
	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	const std::unique_ptr<CookieEchoChunk> elsewhere(CookieEchoChunk::Factory(other, sizeof(other)));
	// The chunk is built in the packet's own buffer, right after the header, but is not yet
	// counted.
	auto* chunk = SctpTest::startChunk<CookieEchoChunk>(*packet);

	const auto expectPending = [](const std::function<void()>& call)
	{
		try
		{
			call();
			FAIL() << "no error";
		}
		catch (const QuorvelError& error)
		{
			EXPECT_STREQ(error.what(), "Packet needs consolidation of some ongoing Chunk");
		}
	};

	expectPending([&] { packet->AddChunk(elsewhere.get()); });
	expectPending(
		[&]
		{
			// A second chunk placed at the packet's current end, in the same region the pending
			// chunk is using.
			const std::unique_ptr<DataChunk> second(DataChunk::Factory(
				packet->GetBuffer() + packet->GetLength(),
				packet->GetBufferLength() - packet->GetLength()));

			packet->HandleInPlaceChunk(second.get());
		});
	// The refused calls leave the length at the header and the count at 0.
	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(packet->GetChunksCount(), 0u);

	const uint8_t cookie[] = { 1, 2, 3 };

	// A 3-byte cookie gives Length 7, padded to 8, so after Consolidate the packet is 12 + 8 = 20.
	chunk->SetCookie(cookie, sizeof(cookie));
	chunk->Consolidate();

	EXPECT_EQ(packet->GetLength(), 20u);
	ASSERT_EQ(packet->GetChunksCount(), 1u);
	EXPECT_EQ(packet->GetChunkAt(0u), chunk);
	// Consolidate shrinks the chunk's buffer to its 8 bytes, so a 5-byte cookie (4 + 5 = 9, padded
	// to 12) no longer fits.
	EXPECT_EQ(chunk->GetBufferLength(), 8u);

	// Consolidated: the chunk can no longer grow, and the packet takes more.
	EXPECT_THROW(chunk->SetCookie(cookie, 5u), QuorvelTypeError);
	EXPECT_EQ(chunk->GetCookieLength(), 3u);

	// A CookieEchoChunk from Factory with no cookie is 4 bytes, so 20 + 4 = 24.
	packet->AddChunk(elsewhere.get());
	EXPECT_EQ(packet->GetLength(), 24u);
	EXPECT_EQ(packet->GetChunksCount(), 2u);
}

// 16 bytes leave only 4 after the header, but the DataChunk from Factory needs 16, so the packet
// would reach 28.
TEST(SctpPacket, AddChunkIntoAFullBufferChangesNothing)
{
	uint8_t buffer[16];
	uint8_t other[64];
	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	const std::unique_ptr<DataChunk> data(DataChunk::Factory(other, sizeof(other)));

	try
	{
		packet->AddChunk(data.get());
		FAIL() << "no error";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(
			error.what(), "length (28 bytes) is larger than internal buffer maximum length (16 bytes)");
	}

	// A failed AddChunk leaves length and count as they were.
	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(packet->GetChunksCount(), 0u);
}

// Values of odd sizes are padded with zeros; the Length fields leave out the
// last padding only.
TEST(SctpPacket, PaddingAndLengthsAfterOddValues)
{
	uint8_t buffer[SctpTest::PacketBufferLength];

	// The 0xEE fill shows that every padding byte is written as zero.
	std::memset(buffer, 0xEE, sizeof(buffer));

	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	auto* init = SctpTest::startChunk<InitChunk>(*packet);
	auto* info = SctpTest::startParameter<StateCookieParameter>(*init);
	const uint8_t five[] = { 1, 2, 3, 4, 5 };

	info->SetCookie(five, sizeof(five));
	// 4-byte header + 5-byte cookie = Length 9, while the object spans 12 with its padding.
	EXPECT_EQ(info->GetLengthField(), 9u);
	EXPECT_EQ(info->GetLength(), 12u);
	info->Consolidate();

	// A parameter of Length 6 after a chunk of object length 32.
	auto* second = SctpTest::startParameter<HeartbeatInfoParameter>(*init);

	second->SetInfo(five, 2u);
	second->Consolidate();
	// 20 (INIT fixed part) + 12 (cookie, padded) + 6 (info, its last padding left out) = 38,
	// padded to 40.
	EXPECT_EQ(init->GetLengthField(), 38u);
	EXPECT_EQ(init->GetLength(), 40u);
	init->Consolidate();

	// 12-byte header + 40-byte INIT.
	EXPECT_EQ(packet->GetLength(), 52u);

	// 0x26 is the INIT Length field of 38; the cookie's Length 9 is followed by 3 zero bytes, but
	// the info's 2 padding bytes fall outside every Length.
	const Bytes expected = {
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // header
		0x01, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // INIT
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         //
		0x00, 0x07, 0x00, 0x09, 1,    2,    3,    4,    5,    0x00, 0x00, 0x00, // cookie
		0x00, 0x01, 0x00, 0x06, 1,    2,    0x00, 0x00,                         // info
	};

	EXPECT_EQ(SctpTest::bytesOf(*packet), expected);

	// What was built parses back to the same.
	const std::unique_ptr<Packet> parsed(Packet::Parse(expected.data(), expected.size()));

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(parsed->GetChunksCount(), 1u);
	// Both parameters are found again, so the padding between them is read as padding.
	EXPECT_EQ(parsed->GetChunkAt(0u)->GetParametersCount(), 2u);
}

TEST(SctpPacket, SetVariableLengthValueBeyondTheLengthFieldKeepsTheLengths)
{
	// The buffer is larger than any Length field can express, so the 16-bit field is the only
	// limit being tested.
	std::vector<uint8_t> buffer(70000u, 0u);
	const std::unique_ptr<CookieEchoChunk> chunk(
		CookieEchoChunk::Factory(buffer.data(), buffer.size()));
	const std::vector<uint8_t> value(65532u, 0xAB);

	// A 10-byte cookie gives Length field 14 and object length 16.
	chunk->SetCookie(value.data(), 10u);

	try
	{
		// 4 + 65532 = 65536 does not fit the 16-bit Length field.
		chunk->SetVariableLengthValue(value.data(), value.size());
		FAIL() << "no error";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "lengthField (65536 bytes) cannot be greater than 65535");
	}

	// The refused call leaves the lengths from the 10-byte cookie untouched.
	EXPECT_EQ(chunk->GetLengthField(), 14u);
	EXPECT_EQ(chunk->GetLength(), 16u);
}

// One copy of the bytes, the chunks soft-cloned over it: the clone stays as it
// was when the original buffer is overwritten.
TEST(SctpPacket, CloneIsIndependentOfTheOriginalBuffer)
{
	// INIT of Length 28: initial TSN 5 at chunk offset 16 and a 6-byte parameter at offset 20.
	// With the 4-byte COOKIE ACK the packet is 12 + 28 + 4 = 44 bytes.
	Bytes bytes = withChunks({
		0x01, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, // INIT
		0x00, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x06, 0x61, 0x62, 0x00, 0x00, //
		0x0B, 0x00, 0x00, 0x04, // COOKIE ACK
	});
	const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(packet, nullptr);

	const auto originalDump = SctpTest::dumpOf(*packet);
	uint8_t cloneBuffer[SctpTest::PacketBufferLength];
	const std::unique_ptr<Packet> clone(packet->Clone(cloneBuffer, sizeof(cloneBuffer)));

	// Overwriting the source after cloning shows the clone reads only its own buffer.
	std::memset(bytes.data(), 0xFF, bytes.size());

	ASSERT_EQ(clone->GetChunksCount(), 2u);
	// Chunk offsets carry over: the INIT starts at 12 and its parameter at 12 + 20 = 32.
	EXPECT_EQ(clone->GetChunkAt(0u)->GetBuffer(), cloneBuffer + 12);
	EXPECT_EQ(clone->GetChunkAt(0u)->GetParameterAt(0u)->GetBuffer(), cloneBuffer + 32);
	EXPECT_EQ(static_cast<const InitChunk*>(clone->GetChunkAt(0u))->GetInitialTsn(), 5u);

	auto cloneDump = SctpTest::dumpOf(*clone);

	// Only the buffer length differs.
	ASSERT_EQ(cloneDump.size(), originalDump.size());
	EXPECT_EQ(cloneDump[1], "X  length: 44 (buffer length: 1191)");
	EXPECT_EQ(originalDump[1], "X  length: 44 (buffer length: 44)");
	cloneDump[1] = originalDump[1];
	EXPECT_EQ(cloneDump, originalDump);

	// A clone into a too short buffer leaves nothing behind.
	uint8_t small[40];

	// 40 bytes are fewer than the packet's 44.
	EXPECT_THROW(clone->Clone(small, sizeof(small)), QuorvelTypeError);
}

TEST(SctpPacket, SerializeMovesThePacketAndItsChunks)
{
	// The packet below is 12 + 20 (INIT) + 8 (3-byte info padded) = 40 bytes, more than 30 and
	// less than 64.
	uint8_t buffer[SctpTest::PacketBufferLength];
	uint8_t target[64];
	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	auto* init = SctpTest::startChunk<InitChunk>(*packet);
	auto* info = SctpTest::startParameter<HeartbeatInfoParameter>(*init);
	const uint8_t value[] = { 9, 8, 7 };

	info->SetInfo(value, sizeof(value));
	info->Consolidate();
	init->SetInitialTsn(77u);
	init->Consolidate();

	// A too small target throws.
	EXPECT_THROW(packet->Serialize(target, 30u), QuorvelTypeError);

	packet->Serialize(target, sizeof(target));
	// Zeroing the old buffer shows that the packet, its chunk and its parameter all now read from
	// `target`.
	std::memset(buffer, 0, sizeof(buffer));

	EXPECT_EQ(packet->GetBuffer(), target);
	EXPECT_EQ(packet->GetChunkAt(0u)->GetBuffer(), target + 12);
	EXPECT_EQ(static_cast<const InitChunk*>(packet->GetChunkAt(0u))->GetInitialTsn(), 77u);
	// The parameter keeps its offset: 12 + 20 = 32.
	EXPECT_EQ(packet->GetChunkAt(0u)->GetParameterAt(0u)->GetBuffer(), target + 32);
	EXPECT_EQ(
		static_cast<const HeartbeatInfoParameter*>(packet->GetChunkAt(0u)->GetParameterAt(0u))
			->GetInfo()[2],
		7u);
}

TEST(SctpPacket, Dump)
{
	const Bytes bytes = withChunks({ 0x0B, 0x00, 0x00, 0x04 });
	const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

	// The verification tag 0x01020304 is printed in decimal as 16909060.
	EXPECT_EQ(
		SctpTest::dumpOf(*packet), (std::vector<std::string> {
																 "X<SCTP::Packet>",
																 "X  length: 16 (buffer length: 16)",
																 "X  source port: 5000",
																 "X  destination port: 5001",
																 "X  verification tag: 16909060",
																 "X  checksum: 0",
																 "X  chunks count: 1",
																 "X  <SCTP::CookieAckChunk>",
																 "X    type: 11 (COOKIE_ACK) (unknown: no)",
																 "X    flags: 00000000",
																 "X    length field: 4 (padding: 0, buffer length: 4)",
																 "X  </SCTP::CookieAckChunk>",
																 "X</SCTP::Packet>",
															 }));
}

TEST(SctpPacket, NameTablesReadUnknownForMissingValues)
{
	// The tables hold only named values; any other value is turned into "UNKNOWN" by the ToString
	// functions.
	EXPECT_EQ(Chunk::ChunkType2String.size(), 19u);
	EXPECT_EQ(Parameter::ParameterType2String.size(), 16u);
	EXPECT_EQ(ErrorCause::ErrorCauseCode2String.size(), 13u);
	EXPECT_EQ(Chunk::ChunkTypeToString(Chunk::ChunkType::ECNE), "ECNE");
	EXPECT_EQ(Chunk::ChunkTypeToString(static_cast<Chunk::ChunkType>(15)), "UNKNOWN");
	EXPECT_EQ(
		Parameter::ParameterTypeToString(Parameter::ParameterType::FORWARD_TSN_SUPPORTED),
		"FORWARD_TSN_SUPPORTED");
	EXPECT_EQ(Parameter::ParameterTypeToString(static_cast<Parameter::ParameterType>(19)), "UNKNOWN");
	EXPECT_EQ(
		ErrorCause::ErrorCauseCodeToString(ErrorCause::ErrorCauseCode::PROTOCOL_VIOLATION),
		"PROTOCOL_VIOLATION");
	EXPECT_EQ(
		ErrorCause::ErrorCauseCodeToString(static_cast<ErrorCause::ErrorCauseCode>(0)), "UNKNOWN");
}

TEST(SctpPacket, NullValueWithALengthAborts)
{
	uint8_t buffer[16];
	const std::unique_ptr<CookieEchoChunk> chunk(CookieEchoChunk::Factory(buffer, sizeof(buffer)));

	// The pipes are escaped because the death-test message is matched as a regular expression.
	EXPECT_DEATH(
		chunk->SetCookie(nullptr, 5u),
		"failed assertion `value != nullptr \\|\\| valueLength == 0`: value cannot be nullptr if "
		"valueLength is > 0");
}
