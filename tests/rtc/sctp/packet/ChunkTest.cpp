/*
 * Tests the chunk classes of the SCTP packet layer: building each class in place and matching
 * exact bytes, parsing and cloning them back, strict length checks with their warning lines, flag
 * bits, and edge cases of DATA, I-DATA, SACK, COOKIE ECHO, FORWARD-TSN and INIT. Chunks live in
 * buffers the caller supplies. Factory writes a header there and setters grow it, and parameters
 * or error causes are started inside a chunk and must be consolidated before the next one. Parsed
 * chunks read the bytes they were given, and several tests edit that buffer after parsing to
 * change what the same object reports.
 */
#include "rtc/sctp/packet/Chunk.hpp"

#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieAckChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatAckChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/IDataChunk.hpp"
#include "rtc/sctp/packet/chunks/IForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/OperationErrorChunk.hpp"
#include "rtc/sctp/packet/chunks/ReConfigChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownAckChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownCompleteChunk.hpp"
#include "rtc/sctp/packet/chunks/UnknownChunk.hpp"
#include "rtc/sctp/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"
#include "rtc/sctp/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	using ChunkType = Chunk::ChunkType;

	// Shared by the heartbeat request and ack rows, whose expected bytes therefore differ only in
	// their first byte.
	const uint8_t Info[] = { 'h', 'b' };

	// One chunk of each class, built in place in a packet by Factory and its
	// setters, with the exact bytes it must give.
	struct RoundTrip
	{
		const char* name;
		std::function<void(Packet&)> build;
		Bytes bytes;
	};

	// Wraps a setter into a packet builder: starts a C at the packet's current end, applies the
	// setter, then consolidates so the packet takes the chunk's final length.
	template <typename C>
	std::function<void(Packet&)> building(std::function<void(C&)> set)
	{
		// set is captured by value, so the returned builder stays usable after roundTrips()
		// returns.
		return [set](Packet& packet)
		{
			C* chunk = SctpTest::startChunk<C>(packet);

			set(*chunk);
			chunk->Consolidate();
		};
	}

	std::vector<RoundTrip> roundTrips()
	{
		return {
			{ "DataChunk",
				building<DataChunk>(
					[](auto& c)
					{
						// Five payload bytes are not a multiple of four, so the expected bytes end
						// in three zero pad bytes.
						const uint8_t payload[] = { 'a', 'b', 'c', 'd', 'e' };
						c.SetB(true);
						c.SetE(true);
						c.SetU(true);
						c.SetTsn(1000u);
						c.SetStreamId(3u);
						c.SetStreamSequenceNumber(7u);
						c.SetPayloadProtocolId(51u);
						c.SetUserDataPayload(payload, sizeof(payload));
					}),
				{ 0x00, 0x07, 0x00, 0x15, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x03, 0x00, 0x07,
					0x00, 0x00, 0x00, 0x33, 'a',  'b',  'c',  'd',  'e',  0x00, 0x00, 0x00 } },
			{ "IDataChunk",
				building<IDataChunk>(
					[](auto& c)
					{
						// A one-byte payload, followed by three pad bytes in the expected output.
						const uint8_t payload[] = { 'x' };
						c.SetI(true);
						c.SetTsn(9u);
						c.SetStreamId(1u);
						c.SetMessageId(70000u);
						c.SetFragmentSequenceNumber(2u);
						c.SetUserDataPayload(payload, sizeof(payload));
					}),
				{ 0x40, 0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00,
					0x00, 0x01, 0x11, 0x70, 0x00, 0x00, 0x00, 0x02, 'x',  0x00, 0x00, 0x00 } },
			{ "InitChunk",
				building<InitChunk>(
					[](auto& c)
					{
						c.SetInitiateTag(0x11223344u);
						c.SetAdvertisedReceiverWindowCredit(131072u);
						c.SetNumberOfOutboundStreams(10u);
						c.SetNumberOfInboundStreams(5u);
						c.SetInitialTsn(0xAABBCCDDu);
						// The parameter is consolidated inside the setter, before building()
						// consolidates the INIT around it.
						auto* extensions = SctpTest::startParameter<SupportedExtensionsParameter>(c);
						extensions->AddChunkType(ChunkType::RE_CONFIG);
						extensions->Consolidate();
					}),
				{ 0x01, 0x00, 0x00, 0x19, 0x11, 0x22, 0x33, 0x44, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0A,
					0x00, 0x05, 0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x08, 0x00, 0x05, 0x82, 0x00, 0x00, 0x00 } },
			{ "InitAckChunk",
				building<InitAckChunk>([](auto& c) { c.SetInitiateTag(1u); }),
				{ 0x02, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
					0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } },
			{ "SackChunk",
				building<SackChunk>(
					[](auto& c)
					{
						c.SetCumulativeTsnAck(100u);
						c.SetAdvertisedReceiverWindowCredit(4096u);
						c.AddDuplicateTsn(99u);
						c.AddAckBlock(2u, 3u);
					}),
				{ 0x03, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x10, 0x00,
					0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x63 } },
			{ "HeartbeatRequestChunk",
				building<HeartbeatRequestChunk>(
					[](auto& c)
					{
						auto* info = SctpTest::startParameter<HeartbeatInfoParameter>(c);
						info->SetInfo(Info, sizeof(Info));
						info->Consolidate();
					}),
				{ 0x04, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x06, 'h', 'b', 0x00, 0x00 } },
			{ "HeartbeatAckChunk",
				building<HeartbeatAckChunk>(
					[](auto& c)
					{
						auto* info = SctpTest::startParameter<HeartbeatInfoParameter>(c);
						info->SetInfo(Info, sizeof(Info));
						info->Consolidate();
					}),
				{ 0x05, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x06, 'h', 'b', 0x00, 0x00 } },
			{ "AbortAssociationChunk",
				building<AbortAssociationChunk>(
					[](auto& c)
					{
						c.SetT(true);
						// The T flag is set on the chunk before its error cause is started.
						auto* stale = SctpTest::startErrorCause<StaleCookieErrorCause>(c);
						stale->SetMeasureOfStaleness(5u);
						stale->Consolidate();
					}),
				{ 0x06, 0x01, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05 } },
			{ "ShutdownChunk",
				building<ShutdownChunk>([](auto& c) { c.SetCumulativeTsnAck(0x01020304u); }),
				{ 0x07, 0x00, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04 } },
			{ "ShutdownAckChunk", building<ShutdownAckChunk>([](auto&) {}), { 0x08, 0x00, 0x00, 0x04 } },
			{ "OperationErrorChunk",
				building<OperationErrorChunk>(
					[](auto& c)
					{
						auto* stale = SctpTest::startErrorCause<StaleCookieErrorCause>(c);
						stale->Consolidate();
					}),
				{ 0x09, 0x00, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 } },
			{ "CookieEchoChunk",
				building<CookieEchoChunk>(
					[](auto& c)
					{
						const uint8_t cookie[] = { 0xC0 };
						// A one-byte cookie, padded to four bytes in the expected output.
						c.SetCookie(cookie, sizeof(cookie));
					}),
				{ 0x0A, 0x00, 0x00, 0x05, 0xC0, 0x00, 0x00, 0x00 } },
			{ "CookieAckChunk", building<CookieAckChunk>([](auto&) {}), { 0x0B, 0x00, 0x00, 0x04 } },
			{ "ShutdownCompleteChunk",
				building<ShutdownCompleteChunk>([](auto& c) { c.SetT(true); }),
				{ 0x0E, 0x01, 0x00, 0x04 } },
			{ "ReConfigChunk",
				building<ReConfigChunk>(
					[](auto& c)
					{
						auto* request = SctpTest::startParameter<OutgoingSsnResetRequestParameter>(c);
						request->SetReconfigurationRequestSequenceNumber(1u);
						request->AddStream(4u);
						request->Consolidate();
					}),
				{ 0x82, 0x00, 0x00, 0x16, 0x00, 0x0D, 0x00, 0x12, 0x00, 0x00, 0x00, 0x01,
					0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00 } },
			{ "ForwardTsnChunk",
				building<ForwardTsnChunk>(
					[](auto& c)
					{
						c.SetNewCumulativeTsn(50u);
						// Entries appear in the order they are added.
						c.AddStream(1u, 10u);
						c.AddStream(2u, 20u);
					}),
				{ 0xC0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x32, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x02, 0x00,
					0x14 } },
			{ "IForwardTsnChunk",
				building<IForwardTsnChunk>(
					[](auto& c)
					{
						c.SetNewCumulativeTsn(50u);
						c.AddStream(5u, true, 7u);
					}),
				{ 0xC2, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x32, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00,
					0x07 } },
		};
	}
} // namespace

// Factory and setters, bytes, parse: the parsed chunk is of the same class and
// dumps the same; its clone and soft clone too.
TEST(SctpChunk, EveryClassRoundTrips)
{
	for (const auto& c : roundTrips())
	{
		SCOPED_TRACE(c.name);

		// Filled with 0xEE so any byte the builder leaves unwritten shows up as a mismatch with
		// the expected bytes.
		uint8_t buffer[SctpTest::PacketBufferLength];

		std::memset(buffer, 0xEE, sizeof(buffer));

		const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

		c.build(*packet);
		// Each row must add exactly one chunk, the one compared below.
		ASSERT_EQ(packet->GetChunksCount(), 1u);

		const Chunk* built = packet->GetChunkAt(0u);
		const Bytes bytes = SctpTest::bytesOf(*built);

		EXPECT_EQ(bytes, c.bytes);

		// The whole packet is serialised and parsed from this separate copy, so the parsed chunk
		// reads datagram and not buffer.
		const Bytes datagram = SctpTest::bytesOf(*packet);
		const std::unique_ptr<Packet> parsedPacket(Packet::Parse(datagram.data(), datagram.size()));

		ASSERT_NE(parsedPacket, nullptr);

		const Chunk* parsed = parsedPacket->GetChunkAt(0u);

		// typeid on a dereferenced polymorphic pointer gives the dynamic class, so Parse has to
		// pick the same specific class the builder used.
		EXPECT_EQ(typeid(*parsed), typeid(*built));
		EXPECT_EQ(SctpTest::dumpOf(*parsed), SctpTest::dumpOf(*built));
		EXPECT_EQ(SctpTest::dumpOf(*parsed)[0], std::string("X<SCTP::") + c.name + ">");

		// 64 bytes hold the largest expected chunk, which is 28 bytes; Clone gets exactly the
		// chunk's length.
		uint8_t cloneBuffer[64];
		const std::unique_ptr<Chunk> clone(parsed->Clone(cloneBuffer, bytes.size()));
		const std::unique_ptr<Chunk> softClone(parsed->SoftClone(cloneBuffer));

		// The parsed bytes are zeroed once both clones exist, and their dumps are still expected
		// to equal the built chunk's.
		std::memset(const_cast<uint8_t*>(datagram.data()), 0, datagram.size());

		EXPECT_EQ(SctpTest::dumpOf(*clone), SctpTest::dumpOf(*built));
		EXPECT_EQ(SctpTest::dumpOf(*softClone), SctpTest::dumpOf(*built));
		EXPECT_EQ(clone->GetParametersCount(), built->GetParametersCount());
		EXPECT_EQ(clone->GetErrorCausesCount(), built->GetErrorCausesCount());
	}
}

// Received chunks each class refuses, with its warning.
TEST(SctpChunk, LengthRulesOfEachClass)
{
	// Each row is one chunk that Packet::Parse must refuse, and the first WARN line it must log.
	const struct
	{
		Bytes bytes;
		const char* warning;
	} cases[] = {
		{ { 0x00, 0x00, 0x00, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			"DataChunk::ParseStrict() | DataChunk Length field must be equal or greater than 16" },
		{ { 0x40, 0x00, 0x00, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			"IDataChunk::ParseStrict() | IDataChunk Length field must be equal or greater than 20" },
		{ { 0x01, 0x00, 0x00, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			"InitChunk::ParseStrict() | InitChunk Length field must be equal or greater than 20" },
		{ { 0x02, 0x00, 0x00, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			"InitAckChunk::ParseStrict() | InitAckChunk Length field must be equal or greater than 20" },
		{ { 0x03, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0 },
			"SackChunk::ParseStrict() | SackChunk Length field must be equal or greater than 16" },
		// One gap ack block announced, none present.
		{ { 0x03, 0x00, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 9 },
			"SackChunk::ParseStrict() | wrong values in Number of Gap Ack Blocks and/or Number of "
			"Duplicate TSNs fields" },
		{ { 0x07, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0 },
			"ShutdownChunk::ParseStrict() | ShutdownChunk Length field must be 8" },
		{ { 0x08, 0x00, 0x00, 0x08, 0, 0, 0, 0 },
			"ShutdownAckChunk::ParseStrict() | ShutdownAckChunk Length field must be 4" },
		{ { 0x0B, 0x00, 0x00, 0x08, 0, 0, 0, 0 },
			"CookieAckChunk::ParseStrict() | CookieAckChunk Length field must be 4" },
		{ { 0x0E, 0x00, 0x00, 0x08, 0, 0, 0, 0 },
			"ShutdownCompleteChunk::ParseStrict() | ShutdownCompleteChunk Length field must be 4" },
		{ { 0xC0, 0x00, 0x00, 0x07, 0, 0, 0, 0 },
			"ForwardTsnChunk::ParseStrict() | ForwardTsnChunk Length field must be equal or greater "
			"than 8" },
		{ { 0xC0, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0 },
			"ForwardTsnChunk::ParseStrict() | wrong length (not multiple of 4)" },
		{ { 0xC2, 0x00, 0x00, 0x07, 0, 0, 0, 0 },
			"IForwardTsnChunk::ParseStrict() | IForwardTsnChunk Length field must be equal or greater "
			"than 8" },
		{ { 0xC2, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0 },
			"IForwardTsnChunk::ParseStrict() | wrong length (not multiple of 8)" },
		// A malformed parameter inside an INIT-ACK.
		{ { 0x02, 0x00, 0x00, 0x18, 0, 0, 0, 0, 0,    0,    0,    0,
				0,    0,    0,    0,    0, 0, 0, 0, 0x00, 0x05, 0x00, 0x04 },
			"IPv4AddressParameter::ParseStrict() | IPv4AddressParameter Length field must be 8" },
		// A parameter Length below 4 inside an INIT.
		{ { 0x01, 0x00, 0x00, 0x18, 0, 0, 0, 0, 0,    0,    0,    0,
				0,    0,    0,    0,    0, 0, 0, 0, 0x00, 0x07, 0x00, 0x02 },
			"TLV::IsTLV() | Length field must have value greater or equal than 4" },
		// A cause whose Length runs past the chunk's.
		{ { 0x06, 0x00, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x08, 0, 0, 0, 0 },
			"TLV::IsTLV() | no space for 4-byte padded announced Length [paddedItemLength:8, "
			"bufferLength:4]" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.warning);

		// Twelve zero bytes come before the chunk as the packet's common header, so Parse reaches
		// the chunk under test.
		Bytes datagram(12u, 0u);

		datagram.insert(datagram.end(), c.bytes.begin(), c.bytes.end());

		// A new capture per row, so front() is the first warning this row raised.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

		EXPECT_EQ(Packet::Parse(datagram.data(), datagram.size()), nullptr);
		ASSERT_FALSE(log.sink.lines.empty());
		EXPECT_EQ(log.sink.lines.front(), std::string("WRTC::SCTP::") + c.warning);
	}
}

TEST(SctpChunk, BaseBitsAndActions)
{
	uint8_t buffer[8] = { 0xC1, 0x00, 0x00, 0x04 };
	// UnknownChunk reads the buffer it was given, so later writes to buffer change what the same
	// object reports.
	const std::unique_ptr<UnknownChunk> chunk(UnknownChunk::Parse(buffer, 4u));

	ASSERT_NE(chunk, nullptr);
	// The expected actions follow the two highest type bits: 0xC1 gives 3, 0x40 gives 1, 0x3F
	// gives 0.
	EXPECT_EQ(chunk->GetActionForUnknownChunkType(), 3u);

	buffer[0] = 0x40;
	EXPECT_EQ(chunk->GetActionForUnknownChunkType(), 1u);

	buffer[0] = 0x3F;
	EXPECT_EQ(chunk->GetActionForUnknownChunkType(), 0u);

	// SetBit3 sets 0x08 in the flags byte.
	chunk->SetBit3(true);
	EXPECT_EQ(chunk->GetFlags(), 0x08u);

	buffer[1] = 0x80;
	EXPECT_TRUE(chunk->GetBit7());
	EXPECT_FALSE(chunk->GetBit6());

	buffer[1] = 0x05;
	// The flags byte is dumped in binary.
	EXPECT_EQ(SctpTest::dumpOf(*chunk)[2], "X  flags: 00000101");

	// A chunk without parameters or error causes returns null for index 0 rather than throwing.
	EXPECT_EQ(chunk->GetParameterAt(0u), nullptr);
	EXPECT_EQ(chunk->GetErrorCauseAt(0u), nullptr);
	EXPECT_FALSE(chunk->HasUnknownValue());

	// Type 12 has a name, type 255 none: both are unknown chunks.
	buffer[0] = 12;
	EXPECT_EQ(SctpTest::dumpOf(*chunk)[1], "X  type: 12 (ECNE) (unknown: yes)");
	buffer[0] = 255;
	EXPECT_EQ(SctpTest::dumpOf(*chunk)[1], "X  type: 255 (UNKNOWN) (unknown: yes)");
}

TEST(SctpChunk, FlagSettersKeepTheOtherBits)
{
	uint8_t buffer[16];
	const std::unique_ptr<DataChunk> data(DataChunk::Factory(buffer, sizeof(buffer)));

	// The expected values show U as 0x04 and E as 0x01: 0xF0 | 0x04 | 0x01 = 0xF5, and clearing U
	// gives 0xF1 with the high nibble kept.
	data->SetFlags(0xF0);
	data->SetU(true);
	data->SetE(true);
	EXPECT_EQ(data->GetFlags(), 0xF5u);
	data->SetU(false);
	EXPECT_EQ(data->GetFlags(), 0xF1u);

	uint8_t abortBuffer[4];
	const std::unique_ptr<AbortAssociationChunk> abort(
		AbortAssociationChunk::Factory(abortBuffer, sizeof(abortBuffer)));

	// T sits in bit 0: 0x80 | 0x01 = 0x81, and clearing it gives back 0x80.
	abort->SetFlags(0x80);
	abort->SetT(true);
	EXPECT_EQ(abort->GetFlags(), 0x81u);
	abort->SetT(false);
	EXPECT_EQ(abort->GetFlags(), 0x80u);
}

TEST(SctpChunk, DataLengths)
{
	// Length 16: no user data.
	Bytes bytes = { 0x00, 0x03, 0x00, 0x10, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4 };
	// A DATA chunk of header only; the payload getters give null, 0 and an empty payload.
	std::unique_ptr<DataChunk> data(DataChunk::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(data, nullptr);
	EXPECT_FALSE(data->HasUserDataPayload());
	EXPECT_EQ(data->GetUserDataPayload(), nullptr);
	EXPECT_EQ(data->GetUserDataPayloadLength(), 0u);
	EXPECT_TRUE(data->GetUserData().GetPayload().empty());
	// DATA has no message id field, and 0 is expected.
	EXPECT_EQ(data->GetMessageId(), 0u);

	// Length 17: one byte, 3 of padding.
	bytes = { 0x00, 0x00, 0x00, 0x11, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0x99, 0, 0, 0 };
	data.reset(DataChunk::Parse(bytes.data(), bytes.size()));
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data->GetUserDataPayloadLength(), 1u);
	// The Length field says 17, but GetLength reports the padded 20.
	EXPECT_EQ(data->GetLength(), 20u);

	const UserData userData = data->GetUserData();

	EXPECT_EQ(userData.GetPayload(), Bytes { 0x99 });
	EXPECT_EQ(userData.GetStreamId(), 2u);
	EXPECT_EQ(userData.GetSsn(), 3u);
	EXPECT_EQ(userData.GetPpid(), 4u);

	// Another type: nothing, and no log line.
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);
	const Bytes ack = { 0x0B, 0x00, 0x00, 0x04 };

	// Parse of a chunk of another type returns null without logging at DEBUG.
	EXPECT_EQ(DataChunk::Parse(ack.data(), ack.size()), nullptr);
	EXPECT_TRUE(log.sink.lines.empty());

	// Factory: 15 bytes are too few; 16 give zeroed fields whatever was there.
	uint8_t buffer[16];

	std::memset(buffer, 0xEE, sizeof(buffer));
	// 15 bytes are one short of the 16-byte header, so Factory throws.
	EXPECT_THROW(DataChunk::Factory(buffer, 15u), QuorvelTypeError);
	// Factory zeroes the header over the 0xEE fill and sets the Length to 16.
	data.reset(DataChunk::Factory(buffer, 16u));
	EXPECT_EQ(
		SctpTest::bytesOf(*data),
		(Bytes { 0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

	// Removing the user data goes back to the header length.
	uint8_t large[32];
	const uint8_t payload[] = { 1, 2, 3 };
	const std::unique_ptr<DataChunk> grown(DataChunk::Factory(large, sizeof(large)));

	// Three payload bytes give Length 19, padded to 20; setting a null payload of length 0 goes
	// back to 16.
	grown->SetUserDataPayload(payload, sizeof(payload));
	EXPECT_EQ(grown->GetLength(), 20u);
	grown->SetUserDataPayload(nullptr, 0u);
	EXPECT_EQ(grown->GetLengthField(), 16u);
	EXPECT_EQ(grown->GetLength(), 16u);
}

TEST(SctpChunk, IDataPpidAndFsnShareOffset16)
{
	uint8_t buffer[24];
	const std::unique_ptr<IDataChunk> chunk(IDataChunk::Factory(buffer, sizeof(buffer)));

	// Without B, offset 16 holds the FSN, so the PPID reads 0.
	chunk->SetFragmentSequenceNumber(7u);
	EXPECT_EQ(chunk->GetFragmentSequenceNumber(), 7u);
	EXPECT_EQ(chunk->GetPayloadProtocolId(), 0u);

	const Bytes before = SctpTest::bytesOf(*chunk);

	// Setting a PPID without B throws and leaves the bytes unchanged, as checked right after.
	try
	{
		chunk->SetPayloadProtocolId(51u);
		FAIL() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "cannot set payload protocol id (PPID) if bit B is not set");
	}

	EXPECT_EQ(SctpTest::bytesOf(*chunk), before);

	// Setting B reads the same bytes as the PPID.
	chunk->SetB(true);
	EXPECT_EQ(chunk->GetPayloadProtocolId(), 7u);
	EXPECT_EQ(chunk->GetFragmentSequenceNumber(), 0u);
	EXPECT_EQ(chunk->GetStreamSequenceNumber(), 0u);
	// With B set, offset 16 belongs to the PPID, so setting an FSN now throws.
	EXPECT_THROW(chunk->SetFragmentSequenceNumber(1u), QuorvelError);

	const auto dump = SctpTest::dumpOf(*chunk);

	EXPECT_NE(std::find(dump.begin(), dump.end(), "X  payload protocol id (PPID): 7"), dump.end());
}

TEST(SctpChunk, SackGapAckBlocksAreCleanedWhenRead)
{
	using Block = SackChunk::GapAckBlock;

	// Each row gives the blocks as stored, what GetValidatedGapAckBlocks returns, and whether
	// ValidateGapAckBlocks finds them clean. The rows show the read list sorted, with overlapping
	// or touching blocks merged and reversed blocks dropped: {8,9}, {2,3}, {4,6} becomes {2,6},
	// {8,9}, since 3 and 4 touch but 6 and 8 leave a gap.
	const struct
	{
		std::vector<Block> stored;
		std::vector<Block> read;
		bool clean;
	} cases[] = {
		{ {}, {}, true },
		{ { { 2, 5 }, { 8, 8 } }, { { 2, 5 }, { 8, 8 } }, true },
		{ { { 8, 9 }, { 2, 3 }, { 4, 6 } }, { { 2, 6 }, { 8, 9 } }, false },
		{ { { 7, 9 }, { 2, 3 }, { 4, 6 } }, { { 2, 9 } }, false },
		{ { { 3, 5 }, { 4, 4 } }, { { 3, 5 } }, false },
		{ { { 3, 5 }, { 3, 8 } }, { { 3, 8 } }, false },
		{ { { 1, 1 }, { 5, 4 } }, { { 1, 1 } }, false },
		{ { { 6, 3 } }, {}, false },
		// Adjacent to the cumulative ack: not clean, but kept.
		{ { { 1, 4 } }, { { 1, 4 } }, false },
		// 65535 + 1 does not wrap.
		{ { { 2, 65535 }, { 65535, 65535 } }, { { 2, 65535 } }, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::PrintToString(c.stored.size()));

		uint8_t buffer[64];
		const std::unique_ptr<SackChunk> sack(SackChunk::Factory(buffer, sizeof(buffer)));

		for (const auto& block : c.stored)
		{
			// Blocks are stored in the row's order, so parsing sees them unsorted.
			sack->AddAckBlock(block.start, block.end);
		}

		const Bytes bytes = SctpTest::bytesOf(*sack);
		const std::unique_ptr<SackChunk> parsed(SackChunk::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(parsed, nullptr);
		// The read list is cleaned on the way out, whether or not the stored blocks were clean.
		EXPECT_EQ(parsed->GetValidatedGapAckBlocks(), c.read);
		EXPECT_EQ(parsed->ValidateGapAckBlocks(), c.clean);
	}
}

TEST(SctpChunk, SackAppendsKeepCountsAndLength)
{
	// 20 bytes are the 16-byte SACK header plus room for one 4-byte gap block.
	uint8_t buffer[20];
	const std::unique_ptr<SackChunk> sack(SackChunk::Factory(buffer, sizeof(buffer)));

	sack->AddAckBlock(2u, 3u);

	try
	{
		// The second block does not fit and throws; the Length and the block count stay as they
		// were.
		sack->AddAckBlock(5u, 6u);
		FAIL() << "no error";
	}
	catch (const QuorvelTypeError&)
	{
	}

	EXPECT_EQ(sack->GetLengthField(), 20u);
	EXPECT_EQ(sack->GetNumberOfGapAckBlocks(), 1u);
	// A duplicate TSN needs four more bytes as well, so it is refused and the count stays 0.
	EXPECT_THROW(sack->AddDuplicateTsn(1u), QuorvelTypeError);
	EXPECT_EQ(sack->GetNumberOfDuplicateTsns(), 0u);

	// G = 1 and D = 1 in 24 bytes parse; G = 1 and D = 0 do not.
	Bytes bytes = { 0x03, 0, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 3, 0, 0, 0, 9 };
	const std::unique_ptr<SackChunk> parsed(SackChunk::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetDuplicateTsns(), std::vector<uint32_t> { 9u });

	// Zeroing this byte makes D 0: 16 + 4 for the one block is 20, not the 24 of the Length, so
	// Parse refuses.
	bytes[15] = 0;
	EXPECT_EQ(SackChunk::Parse(bytes.data(), bytes.size()), nullptr);
}

TEST(SctpChunk, ControlChunkEdges)
{
	// HEARTBEAT and ABORT of Length 4: empty lists.
	const Bytes heartbeat = { 0x04, 0x00, 0x00, 0x04 };
	const std::unique_ptr<HeartbeatRequestChunk> request(
		HeartbeatRequestChunk::Parse(heartbeat.data(), heartbeat.size()));

	ASSERT_NE(request, nullptr);
	// A Length of 4 parses as a chunk with an empty list, not as an error.
	EXPECT_EQ(request->GetParametersCount(), 0u);

	const Bytes abortBytes = { 0x06, 0x00, 0x00, 0x04 };
	const std::unique_ptr<AbortAssociationChunk> abort(
		AbortAssociationChunk::Parse(abortBytes.data(), abortBytes.size()));

	ASSERT_NE(abort, nullptr);
	EXPECT_EQ(abort->GetErrorCausesCount(), 0u);

	// COOKIE ECHO of Length 4 and 5.
	const Bytes empty = { 0x0A, 0x00, 0x00, 0x04 };
	const std::unique_ptr<CookieEchoChunk> noCookie(
		CookieEchoChunk::Parse(empty.data(), empty.size()));

	ASSERT_NE(noCookie, nullptr);
	EXPECT_EQ(SctpTest::dumpOf(*noCookie)[4], "X  cookie length: 0 (has cookie: no)");

	const Bytes one = { 0x0A, 0x00, 0x00, 0x05, 0x42, 0x00, 0x00, 0x00 };
	const std::unique_ptr<CookieEchoChunk> oneByte(CookieEchoChunk::Parse(one.data(), one.size()));

	ASSERT_NE(oneByte, nullptr);
	EXPECT_EQ(oneByte->GetCookieLength(), 1u);
	// A one-byte cookie: Length 5, padded to 8.
	EXPECT_EQ(oneByte->GetLength(), 8u);

	// SHUTDOWN COMPLETE's Parse reports another type even with logging off.
	SettingsGuard settings;

	// Logging is off, yet this class's invalid-type warning is still expected in the sink.
	Settings::configuration.logLevel = LogLevel::NONE;

	TestLogSink sink;

	// The COOKIE ECHO bytes are given to SHUTDOWN COMPLETE's Parse, so the type check fails.
	EXPECT_EQ(ShutdownCompleteChunk::Parse(one.data(), one.size()), nullptr);
	ASSERT_EQ(sink.lines.size(), 1u);
	EXPECT_EQ(sink.lines[0], "WRTC::SCTP::ShutdownCompleteChunk::Parse() | invalid Chunk type");

	uint8_t small[3];

	// Three bytes are below the 4-byte chunk header; Factory throws and logs an error line.
	EXPECT_THROW(ShutdownCompleteChunk::Factory(small, sizeof(small)), QuorvelTypeError);
	ASSERT_EQ(sink.lines.size(), 2u);
	EXPECT_EQ(
		sink.lines[1],
		"ERTC::SCTP::ShutdownCompleteChunk::Factory() | throwing QuorvelTypeError: buffer too small");

	// Other classes are quiet at level none.
	EXPECT_THROW(ShutdownChunk::Factory(small, sizeof(small)), QuorvelTypeError);
	// ShutdownChunk's Factory throws the same way but logs nothing, so the count stays 2.
	EXPECT_EQ(sink.lines.size(), 2u);
}

TEST(SctpChunk, ForwardTsnEntries)
{
	const Bytes empty = { 0xC0, 0x00, 0x00, 0x08, 0, 0, 0, 5 };
	const std::unique_ptr<ForwardTsnChunk> forward(
		ForwardTsnChunk::Parse(empty.data(), empty.size()));

	ASSERT_NE(forward, nullptr);
	// A Length of 8 leaves no room for entries, so the list is empty.
	EXPECT_EQ(forward->GetNumberOfSkippedStreams(), 0u);
	EXPECT_TRUE(forward->GetSkippedStreams().empty());

	// One entry with its U byte 0x03: only bit 0 is read.
	const Bytes entry = { 0xC2, 0x00, 0x00, 0x10, 0, 0, 0, 5, 0, 9, 0, 0x03, 0, 0, 0, 4 };
	const std::unique_ptr<IForwardTsnChunk> iforward(
		IForwardTsnChunk::Parse(entry.data(), entry.size()));

	ASSERT_NE(iforward, nullptr);
	EXPECT_EQ(
		iforward->GetSkippedStreams(),
		(std::vector<AnyForwardTsnChunk::SkippedStream> { { 9u, 0u, true, 4u } }));
	// The dump shows the entry with its U bit read as yes.
	EXPECT_EQ(SctpTest::dumpOf(*iforward)[7], "X  - stream id: 9, unordered:yes, mid:4");

	// Added entries keep their order.
	uint8_t buffer[32];
	const std::unique_ptr<ForwardTsnChunk> built(ForwardTsnChunk::Factory(buffer, sizeof(buffer)));

	built->AddStream(1u, 10u);
	built->AddStream(2u, 20u);
	// Two 4-byte entries after the 8-byte header give 16.
	EXPECT_EQ(built->GetLengthField(), 16u);
	EXPECT_EQ(
		built->GetSkippedStreams(), (std::vector<AnyForwardTsnChunk::SkippedStream> {
																	{ 1u, 10u, false, 0u }, { 2u, 20u, false, 0u } }));

	// No room for a further entry: nothing changes.
	uint8_t small[12];
	const std::unique_ptr<IForwardTsnChunk> full(IForwardTsnChunk::Factory(small, sizeof(small)));

	// 12 bytes leave 4 after the 8-byte header, less than one 8-byte I-FORWARD-TSN entry, so
	// AddStream throws and nothing changes.
	EXPECT_THROW(full->AddStream(1u, false, 1u), QuorvelTypeError);
	EXPECT_EQ(full->GetLengthField(), 8u);
	EXPECT_EQ(full->GetNumberOfSkippedStreams(), 0u);
}

TEST(SctpChunk, InitFieldsAndEmptyParameterList)
{
	uint8_t buffer[20];

	// Filled with 0xEE to show that Factory zeroes the tag and the initial TSN.
	std::memset(buffer, 0xEE, sizeof(buffer));

	const std::unique_ptr<InitChunk> init(InitChunk::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(init->GetInitiateTag(), 0u);
	EXPECT_EQ(init->GetInitialTsn(), 0u);

	{
		// A 20-byte INIT is header only; parsing the factory's buffer gives an empty parameter
		// list.
		const std::unique_ptr<InitChunk> parsed(InitChunk::Parse(buffer, sizeof(buffer)));

		ASSERT_NE(parsed, nullptr);
		EXPECT_EQ(parsed->GetParametersCount(), 0u);
		EXPECT_EQ(SctpTest::dumpOf(*parsed)[9], "X  parameters count: 0");
	}

	init->SetNumberOfOutboundStreams(0x0102u);
	init->SetNumberOfInboundStreams(0x0304u);
	// Fields are big-endian: the high byte 0x01 of 0x0102 lands at offset 12 and 0x03 of 0x0304 at
	// offset 14.
	EXPECT_EQ(buffer[12], 0x01);
	EXPECT_EQ(buffer[14], 0x03);

	// A chunk with parameters refuses a second one while the first is pending.
	uint8_t large[64];
	const std::unique_ptr<InitAckChunk> ack(InitAckChunk::Factory(large, sizeof(large)));
	auto* extensions = SctpTest::startParameter<SupportedExtensionsParameter>(*ack);

	// The started parameter is pending until it is consolidated.
	EXPECT_TRUE(ack->NeedsConsolidation());

	try
	{
		// Even the pending parameter itself is refused while consolidation is outstanding.
		ack->AddParameter(extensions);
		FAIL() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(
			error.what(), "Chunk needs consolidation of some ongoing Parameter or Error Cause");
	}

	extensions->Consolidate();
	EXPECT_FALSE(ack->NeedsConsolidation());
	// After consolidation, the typed lookup returns the same object that was started.
	EXPECT_EQ(ack->GetFirstParameter<SupportedExtensionsParameter>(), extensions);
}
