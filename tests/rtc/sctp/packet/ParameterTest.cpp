/*
 * Runs every parameter class through a single table, then tests a few special cases. Each
 * ParameterCase pairs a builder (the class's Factory on a caller buffer, then setters) with the
 * class's static Parse, the exact bytes expected, one line its dump must contain, and an input
 * with a Length the strict parser must refuse. EveryClassRoundTrips runs each case in turn: build
 * and compare bytes, parse those bytes back and compare dumps, clone, check that another type is
 * rejected without logging, check Factory's minimum size, then check the refusal and its single
 * warning. The other tests cover unknown types and action bits, list parameters that grow, the
 * optional TSNs of the reconfiguration response, unknown zero-checksum methods, and a parameter
 * consolidated inside a chunk.
 */
#include "rtc/sctp/packet/Parameter.hpp"

#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/CookiePreservativeParameter.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"
#include "rtc/sctp/packet/parameters/IPv4AddressParameter.hpp"
#include "rtc/sctp/packet/parameters/IPv6AddressParameter.hpp"
#include "rtc/sctp/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "rtc/sctp/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "rtc/sctp/packet/parameters/UnknownParameter.hpp"
#include "rtc/sctp/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	using Method = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;
	using Result = ReconfigurationResponseParameter::Result;

	// Each class: built by Factory and setters, its exact bytes, parsed back
	// by its own Parse (same dump), one of its own dump lines, and a Length it
	// refuses with its warning (none for the classes that take any Length).
	struct ParameterCase
	{
		// Class name, also used to match the first and last dump lines and the warning prefix.
		const char* name;
		// Returns a new Parameter that the caller owns; the test wraps it in a unique_ptr.
		std::function<Parameter*(uint8_t*, size_t)> build;
		std::function<Parameter*(const uint8_t*, size_t)> parse;
		// Expected wire bytes, padding included, and also the input given to parse.
		Bytes bytes;
		const char* dumpLine;
		// Input the class's Parse must refuse; left empty when warning is null.
		Bytes refused;
		const char* warning;
	};

	// Wraps a setter so that each class's Factory plus setters fit the common build signature.
	template <typename T>
	std::function<Parameter*(uint8_t*, size_t)> builder(std::function<void(T&)> set)
	{
		return [set](uint8_t* data, size_t length)
		{
			// Factory writes the class's header into `data`; the setters then grow the value
			// within `length`.
			T* parameter = T::Factory(data, length);

			set(*parameter);

			return parameter;
		};
	}

	// Adapts the class's static Parse to the common signature, so that each case calls its own
	// class and not a generic parser.
	template <typename T>
	std::function<Parameter*(const uint8_t*, size_t)> parser()
	{
		return [](const uint8_t* data, size_t length) { return T::Parse(data, length); };
	}

	// Builds the table afresh on each call, so the captured lambdas and byte vectors are rebuilt
	// per test.
	std::vector<ParameterCase> parameterCases()
	{
		return {
			{ "HeartbeatInfoParameter",
				builder<HeartbeatInfoParameter>(
					[](auto& p)
					{
						// Three bytes give Length 7, and the expected bytes end with one zero of
						// padding.
						const uint8_t info[] = { 1, 2, 3 };
						p.SetInfo(info, sizeof(info));
					}),
				parser<HeartbeatInfoParameter>(),
				{ 0x00, 0x01, 0x00, 0x07, 1, 2, 3, 0 },
				"X  info length: 3 (has info: yes)",
				{},
				nullptr },
			{ "IPv4AddressParameter",
				builder<IPv4AddressParameter>(
					[](auto& p)
					{
						// Exactly 4 address bytes, so this class accepts only Length 8.
						const uint8_t address[] = { 192, 0, 2, 33 };
						p.SetIPv4Address(address);
					}),
				parser<IPv4AddressParameter>(),
				{ 0x00, 0x05, 0x00, 0x08, 192, 0, 2, 33 },
				"X  ipv4 address: 192.0.2.33",
				{ 0x00, 0x05, 0x00, 0x0C, 192, 0, 2, 33, 0, 0, 0, 0 },
				"IPv4AddressParameter Length field must be 8" },
			{ "IPv6AddressParameter",
				builder<IPv6AddressParameter>(
					[](auto& p)
					{
						// 16 address bytes give Length 20, printed in compressed form in the dump.
						const uint8_t address[16] = {
							0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1
						};
						p.SetIPv6Address(address);
					}),
				parser<IPv6AddressParameter>(),
				{ 0x00, 0x06, 0x00, 0x14, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 },
				"X  ipv6 address: 2001:db8::1",
				{ 0x00, 0x06, 0x00, 0x08, 0, 0, 0, 0 },
				"IPv6AddressParameter Length field must be 20" },
			{ "StateCookieParameter",
				builder<StateCookieParameter>(
					[](auto& p)
					{
						// Two bytes give Length 6, padded with two zeros.
						const uint8_t cookie[] = { 9, 9 };
						p.SetCookie(cookie, sizeof(cookie));
					}),
				parser<StateCookieParameter>(),
				{ 0x00, 0x07, 0x00, 0x06, 9, 9, 0, 0 },
				"X  cookie length: 2 (has cookie: yes)",
				{},
				nullptr },
			{ "UnrecognizedParameterParameter",
				builder<UnrecognizedParameterParameter>(
					[](auto& p)
					{
						// The value is another parameter's 4 bytes, stored as they are and not
						// parsed.
						const uint8_t unknown[] = { 0x80, 0x02, 0x00, 0x04 };
						p.SetUnrecognizedParameter(unknown, sizeof(unknown));
					}),
				parser<UnrecognizedParameterParameter>(),
				{ 0x00, 0x08, 0x00, 0x08, 0x80, 0x02, 0x00, 0x04 },
				"X  unrecognized parameter length: 4 (has unrecognized parameter: yes)",
				{},
				nullptr },
			{ "CookiePreservativeParameter",
				builder<CookiePreservativeParameter>([](auto& p) { p.SetLifeSpanIncrement(60000u); }),
				parser<CookiePreservativeParameter>(),
				{ 0x00, 0x09, 0x00, 0x08, 0x00, 0x00, 0xEA, 0x60 },
				"X  suggested cookie life-span increment: 60000",
				{ 0x00, 0x09, 0x00, 0x04 },
				"CookiePreservativeParameter Length field must be 8" },
			{ "SupportedAddressTypesParameter",
				builder<SupportedAddressTypesParameter>([](auto& p) { p.AddAddressType(5u); }),
				parser<SupportedAddressTypesParameter>(),
				{ 0x00, 0x0C, 0x00, 0x06, 0x00, 0x05, 0x00, 0x00 },
				"X  - idx: 0, address type: 5",
				{ 0x00, 0x0C, 0x00, 0x07, 0x00, 0x05, 0x06, 0x00 },
				"wrong Length value (not even)" },
			{ "ForwardTsnSupportedParameter",
				builder<ForwardTsnSupportedParameter>([](auto&) {}),
				parser<ForwardTsnSupportedParameter>(),
				{ 0xC0, 0x00, 0x00, 0x04 },
				"X  type: 49152 (FORWARD_TSN_SUPPORTED) (unknown: no)",
				{ 0xC0, 0x00, 0x00, 0x08, 0, 0, 0, 0 },
				"ForwardTsnSupportedParameter Length field must be 4" },
			{ "SupportedExtensionsParameter",
				builder<SupportedExtensionsParameter>(
					[](auto& p)
					{
						// Chunk types are one byte each (0x82 and 0x40 in the expected bytes), so
						// two give Length 6, padded to 8.
						p.AddChunkType(Chunk::ChunkType::RE_CONFIG);
						p.AddChunkType(Chunk::ChunkType::I_DATA);
					}),
				parser<SupportedExtensionsParameter>(),
				{ 0x80, 0x08, 0x00, 0x06, 0x82, 0x40, 0x00, 0x00 },
				"X  - idx: 1, chunk type: 64 (I_DATA)",
				{},
				nullptr },
			{ "OutgoingSsnResetRequestParameter",
				builder<OutgoingSsnResetRequestParameter>(
					[](auto& p)
					{
						// Three 32-bit fields and one 16-bit stream give 4 + 12 + 2 = 18 (0x12),
						// padded to 20. The refused input stops at 12, short of the 16-byte
						// minimum.
						p.SetReconfigurationRequestSequenceNumber(1u);
						p.SetReconfigurationResponseSequenceNumber(2u);
						p.SetSenderLastAssignedTsn(3u);
						p.AddStream(4u);
					}),
				parser<OutgoingSsnResetRequestParameter>(),
				{ 0x00, 0x0D, 0x00, 0x12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0 },
				"X  - idx: 0, stream: 4",
				{ 0x00, 0x0D, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2 },
				"OutgoingSsnResetRequestParameter Length field must be equal or greater than 16" },
			{ "IncomingSsnResetRequestParameter",
				builder<IncomingSsnResetRequestParameter>(
					[](auto& p)
					{
						// One 32-bit field and two streams: 4 + 4 + 2 + 2 = 12, with no padding.
						p.SetReconfigurationRequestSequenceNumber(7u);
						p.AddStream(1u);
						p.AddStream(2u);
					}),
				parser<IncomingSsnResetRequestParameter>(),
				{ 0x00, 0x0E, 0x00, 0x0C, 0, 0, 0, 7, 0, 1, 0, 2 },
				"X  number of streams: 2",
				{ 0x00, 0x0E, 0x00, 0x07, 0, 0, 0, 0 },
				"IncomingSsnResetRequestParameter Length field must be equal or greater than 8" },
			{ "SsnTsnResetRequestParameter",
				builder<SsnTsnResetRequestParameter>([](auto& p)
																						 { p.SetReconfigurationRequestSequenceNumber(8u); }),
				parser<SsnTsnResetRequestParameter>(),
				{ 0x00, 0x0F, 0x00, 0x08, 0, 0, 0, 8 },
				"X  re-configuration request sequence number: 8",
				{ 0x00, 0x0F, 0x00, 0x0C, 0, 0, 0, 8, 0, 0, 0, 0 },
				"SsnTsnResetRequestParameter Length field must be 8" },
			{ "ReconfigurationResponseParameter",
				builder<ReconfigurationResponseParameter>(
					[](auto& p)
					{
						// IN_PROGRESS is written as 6. SetNextTsns adds both 32-bit TSNs, taking
						// Length from 12 to 20; the refused Length 16 is neither of the two
						// allowed sizes.
						p.SetReconfigurationResponseSequenceNumber(3u);
						p.SetResult(Result::IN_PROGRESS);
						p.SetNextTsns(10u, 20u);
					}),
				parser<ReconfigurationResponseParameter>(),
				{ 0x00, 0x10, 0x00, 0x14, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0, 0, 20 },
				"X  receiver next tsn: 20",
				{ 0x00, 0x10, 0x00, 0x10, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 10 },
				"ReconfigurationResponseParameter Length field must be 12 or 20" },
			{ "AddOutgoingStreamsRequestParameter",
				builder<AddOutgoingStreamsRequestParameter>(
					[](auto& p)
					{
						// The reserved 16 bits appear as zeros after the stream count in the
						// expected bytes.
						p.SetReconfigurationRequestSequenceNumber(4u);
						p.SetNumberOfNewStreams(16u);
						p.SetReserved();
					}),
				parser<AddOutgoingStreamsRequestParameter>(),
				{ 0x00, 0x11, 0x00, 0x0C, 0, 0, 0, 4, 0, 16, 0, 0 },
				"X  number of new streams: 16",
				{ 0x00, 0x11, 0x00, 0x10, 0, 0, 0, 4, 0, 16, 0, 0, 0, 0, 0, 0 },
				"AddOutgoingStreamsRequestParameter Length field must be 12" },
			{ "AddIncomingStreamsRequestParameter",
				builder<AddIncomingStreamsRequestParameter>([](auto& p) { p.SetNumberOfNewStreams(2u); }),
				parser<AddIncomingStreamsRequestParameter>(),
				{ 0x00, 0x12, 0x00, 0x0C, 0, 0, 0, 0, 0, 2, 0, 0 },
				"X  number of new streams: 2",
				{ 0x00, 0x12, 0x00, 0x08, 0, 0, 0, 0 },
				"AddIncomingStreamsRequestParameter Length field must be 12" },
			{ "ZeroChecksumAcceptableParameter",
				builder<ZeroChecksumAcceptableParameter>(
					[](auto& p) { p.SetAlternateErrorDetectionMethod(Method::SCTP_OVER_DTLS); }),
				parser<ZeroChecksumAcceptableParameter>(),
				{ 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01 },
				"X  alternate error detection method: 1 (SCTP_OVER_DTLS)",
				{ 0x80, 0x01, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 },
				"ZeroChecksumAcceptableParameter Length field must be 8" },
		};
	}
} // namespace

// Each case runs in a fresh 64-byte buffer, enough for the largest case (20 bytes).
TEST(SctpParameter, EveryClassRoundTrips)
{
	for (const auto& c : parameterCases())
	{
		SCOPED_TRACE(c.name);

		uint8_t buffer[64];

		// The 0xEE fill makes any byte that Factory or a setter leaves unwritten, padding
		// included, show up in the byte comparison.
		std::memset(buffer, 0xEE, sizeof(buffer));

		const std::unique_ptr<Parameter> built(c.build(buffer, sizeof(buffer)));

		EXPECT_EQ(SctpTest::bytesOf(*built), c.bytes);

		const std::unique_ptr<Parameter> parsed(c.parse(c.bytes.data(), c.bytes.size()));

		ASSERT_NE(parsed, nullptr);
		// The class's own Parse must return its own class, never UnknownParameter.
		EXPECT_EQ(typeid(*parsed), typeid(*built));
		EXPECT_FALSE(parsed->HasUnknownType());

		const auto dump = SctpTest::dumpOf(*parsed);

		EXPECT_EQ(dump.front(), std::string("X<SCTP::") + c.name + ">");
		EXPECT_EQ(dump.back(), std::string("X</SCTP::") + c.name + ">");
		EXPECT_NE(std::find(dump.begin(), dump.end(), c.dumpLine), dump.end());

		// The parsed object's buffer is exactly c.bytes, so the buffer length of the built object
		// is cut down to match before the whole dumps are compared.
		built->SetBufferLength(built->GetLength());
		EXPECT_EQ(SctpTest::dumpOf(*built), dump);

		uint8_t cloneBuffer[64];
		const std::unique_ptr<Parameter> clone(parsed->Clone(cloneBuffer, sizeof(cloneBuffer)));

		EXPECT_EQ(SctpTest::bytesOf(*clone), c.bytes);
		EXPECT_EQ(SctpTest::dumpOf(*clone)[1], dump[1]);

		// A well-formed parameter of another type: nothing, and no line.
		{
			CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);
			// Type 0x0063 with Length 4 is a well-formed header of some other type.
			const Bytes other = { 0x00, 0x63, 0x00, 0x04 };

			EXPECT_EQ(c.parse(other.data(), other.size()), nullptr);
			// A type mismatch is returned as null quietly, even with DEBUG lines captured.
			EXPECT_TRUE(log.sink.lines.empty());
		}

		// Factory needs the header length.
		EXPECT_THROW(c.build(buffer, built->GetHeaderLength() - 1u), QuorvelTypeError);

		// Classes that take any Length have no refused input.
		if (!c.warning)
		{
			continue;
		}

		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

		EXPECT_EQ(c.parse(c.refused.data(), c.refused.size()), nullptr);
		ASSERT_EQ(log.sink.lines.size(), 1u);
		// The whole line, including its level prefix and the ParseStrict() tag, must match, and it
		// must be the only line logged.
		EXPECT_EQ(
			log.sink.lines[0], std::string("WRTC::SCTP::") + c.name + "::ParseStrict() | " + c.warning);
	}
}

// Three bytes cannot hold the 4-byte type and Length header.
TEST(SctpParameter, ThreeBytesAreNoParameter)
{
	const Bytes bytes = { 0x00, 0x01, 0x00 };
	// Output arguments are left unset; only the return value is checked.
	Parameter::ParameterType type;
	uint16_t lengthField;
	uint8_t padding;

	EXPECT_FALSE(Parameter::IsParameter(bytes.data(), bytes.size(), type, lengthField, padding));
	EXPECT_EQ(HeartbeatInfoParameter::Parse(bytes.data(), bytes.size()), nullptr);
	EXPECT_EQ(UnknownParameter::Parse(bytes.data(), bytes.size()), nullptr);
}

// The expected action always equals the type's top two bits: 0x8002 >> 14 = 2, 0xC000 >> 14 = 3
// and 11 >> 14 = 0.
TEST(SctpParameter, UnknownTypesAndActionBits)
{
	const struct
	{
		uint16_t type;
		uint8_t action;
		const char* name;
		bool unknownInChunk;
	} cases[] = {
		{ 11, 0, "UNKNOWN", true },
		{ 0x8002, 2, "UNKNOWN", true },
		{ 0, 0, "UNKNOWN", true },
		{ 1, 0, "HEARTBEAT_INFO", false },
		{ 18, 0, "ADD_INCOMING_STREAMS_REQUEST", false },
		{ 0x8001, 2, "ZERO_CHECKSUM_ACCEPTABLE", false },
		{ 0x8008, 2, "SUPPORTED_EXTENSIONS", false },
		{ 0xC000, 3, "FORWARD_TSN_SUPPORTED", false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.type);

		// In a HEARTBEAT request, as the only parameter, Length 4 (padded
		// classes aside, a parameter of just its header).
		Bytes chunk = { 0x04, 0x00, 0x00, 0x0C, 0, 0, 0x00, 0x04, 0, 0, 0, 0 };

		// Writes the case's type into the parameter header, which starts at chunk offset 4.
		Utils::BigEndian::Write16(chunk.data(), 4, c.type);

		// Exact-length classes need their own Length: use the unknown class
		// directly for the action bits, which every parameter shares.
		const std::unique_ptr<UnknownParameter> unknown(UnknownParameter::Parse(chunk.data() + 4, 4u));

		ASSERT_NE(unknown, nullptr);
		EXPECT_EQ(unknown->GetActionForUnknownParameterType(), c.action);
		EXPECT_EQ(Parameter::ParameterTypeToString(unknown->GetType()), c.name);

		if (!c.unknownInChunk)
		{
			continue;
		}

		// Rewrites the chunk Length from 12 to 8, a 4-byte chunk header plus one 4-byte parameter,
		// to match the 8 bytes passed to Parse.
		Utils::BigEndian::Write16(chunk.data(), 2, 8u);

		const std::unique_ptr<HeartbeatRequestChunk> request(
			HeartbeatRequestChunk::Parse(chunk.data(), 8u));

		ASSERT_NE(request, nullptr);
		ASSERT_EQ(request->GetParametersCount(), 1u);
		// A type without a class is kept inside the chunk as an unknown parameter, and the chunk
		// is not refused.
		EXPECT_TRUE(request->GetParameterAt(0u)->HasUnknownType());
		EXPECT_EQ(
			SctpTest::dumpOf(*request->GetParameterAt(0u))[1],
			"X  type: " + std::to_string(c.type) + " (UNKNOWN) (unknown: yes)");
	}

	// Length 5: a one-byte value and three bytes of padding.
	const Bytes five = { 0x00, 0x0B, 0x00, 0x05, 0xAA, 0x00, 0x00, 0x00 };
	const std::unique_ptr<UnknownParameter> unknown(
		UnknownParameter::Parse(five.data(), five.size()));

	ASSERT_NE(unknown, nullptr);
	EXPECT_TRUE(unknown->HasUnknownValue());
	// The value length leaves out the 3 padding bytes, while GetLength includes them.
	EXPECT_EQ(unknown->GetVariableLengthValueLength(), 1u);
	EXPECT_EQ(unknown->GetLength(), 8u);
}

TEST(SctpParameter, GrowingLists)
{
	uint8_t buffer[32];

	// The 0xEE fill shows which bytes each Add writes, padding included.
	std::memset(buffer, 0xEE, sizeof(buffer));

	const std::unique_ptr<SupportedExtensionsParameter> extensions(
		SupportedExtensionsParameter::Factory(buffer, sizeof(buffer)));

	extensions->AddChunkType(Chunk::ChunkType::RE_CONFIG);
	// One chunk type gives Length 5, padded to 8, and the 3 padding bytes are zeroed.
	EXPECT_EQ(extensions->GetLengthField(), 5u);
	EXPECT_EQ(extensions->GetLength(), 8u);
	EXPECT_EQ(Bytes(buffer + 5, buffer + 8), Bytes(3u, 0u));

	for (int i = 0; i < 3; ++i)
	{
		extensions->AddChunkType(Chunk::ChunkType::FORWARD_TSN);
	}

	// After three more types, Length reaches 8 and fills the old padding exactly, so the object
	// length stays 8.
	EXPECT_EQ(extensions->GetLengthField(), 8u);
	EXPECT_EQ(extensions->GetLength(), 8u);

	std::memset(buffer, 0xEE, sizeof(buffer));

	const std::unique_ptr<IncomingSsnResetRequestParameter> incoming(
		IncomingSsnResetRequestParameter::Factory(buffer, sizeof(buffer)));

	// Stream numbers start at 1; AddStream appends one 16-bit entry per call.
	for (uint16_t stream = 1u; stream <= 3u; ++stream)
	{
		incoming->AddStream(stream);
	}

	// 4 (header) + 4 (sequence number) + 3 × 2 (streams) = 14, padded to 16 with bytes 14 and 15
	// zeroed.
	EXPECT_EQ(incoming->GetLengthField(), 14u);
	EXPECT_EQ(incoming->GetLength(), 16u);
	EXPECT_EQ(buffer[14], 0u);
	EXPECT_EQ(buffer[15], 0u);
	EXPECT_EQ(incoming->GetStreamAt(2u), 3u);

	// An outgoing request of Length 17: no stream, padded to 20.
	const Bytes odd = { 0x00, 0x0D, 0x00, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xFF, 0, 0, 0 };
	const std::unique_ptr<OutgoingSsnResetRequestParameter> outgoing(
		OutgoingSsnResetRequestParameter::Parse(odd.data(), odd.size()));

	ASSERT_NE(outgoing, nullptr);
	EXPECT_EQ(outgoing->GetNumberOfStreams(), 0u);
	EXPECT_EQ(outgoing->GetLength(), 20u);

	// Supported address types of Length 6: one type, padded to 8.
	const Bytes types = { 0x00, 0x0C, 0x00, 0x06, 0x00, 0x05, 0x00, 0x00 };
	const std::unique_ptr<SupportedAddressTypesParameter> addressTypes(
		SupportedAddressTypesParameter::Parse(types.data(), types.size()));

	ASSERT_NE(addressTypes, nullptr);
	EXPECT_EQ(addressTypes->GetNumberOfAddressTypes(), 1u);
	EXPECT_EQ(addressTypes->GetLength(), 8u);
}

TEST(SctpParameter, ReconfigurationResponse)
{
	// 20 bytes hold exactly the long form, with both TSNs.
	uint8_t buffer[20];
	const std::unique_ptr<ReconfigurationResponseParameter> response(
		ReconfigurationResponseParameter::Factory(buffer, sizeof(buffer)));

	// Factory writes the short form: 12 bytes, with no next TSNs, whose getters read 0.
	EXPECT_EQ(response->GetLength(), 12u);
	EXPECT_EQ(response->GetResult(), Result::SUCCESS_NOTHING_TO_DO);
	EXPECT_FALSE(response->HasNextTsns());
	EXPECT_EQ(response->GetSenderNextTsn(), 0u);

	// The first SetNextTsns grows the parameter to 20 bytes; the second overwrites the same fields
	// without growing it again.
	response->SetNextTsns(1u, 2u);
	EXPECT_EQ(response->GetLength(), 20u);
	response->SetNextTsns(3u, 4u);
	EXPECT_EQ(response->GetLength(), 20u);
	EXPECT_EQ(response->GetSenderNextTsn(), 3u);
	EXPECT_EQ(response->GetReceiverNextTsn(), 4u);

	response->SetResult(static_cast<Result>(9));
	EXPECT_EQ(SctpTest::dumpOf(*response)[4], "X  result: 9 (UNKNOWN)");
	EXPECT_EQ(ReconfigurationResponseParameter::ResultToString(Result::IN_PROGRESS), "IN_PROGRESS");
}

TEST(SctpParameter, ZeroChecksumMethods)
{
	// Method 7 has no name, yet Parse accepts it, since only the Length is checked.
	const Bytes seven = { 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x07 };
	const std::unique_ptr<ZeroChecksumAcceptableParameter> parameter(
		ZeroChecksumAcceptableParameter::Parse(seven.data(), seven.size()));

	ASSERT_NE(parameter, nullptr);
	EXPECT_EQ(SctpTest::dumpOf(*parameter)[3], "X  alternate error detection method: 7 (UNKNOWN)");
	EXPECT_EQ(
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(Method::NONE), "NONE");
	EXPECT_EQ(
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(static_cast<Method>(2)),
		"UNKNOWN");
}

// Built in a chunk and consolidated: the parameter can no longer grow.
TEST(SctpParameter, ConsolidatedParameterCannotGrow)
{
	uint8_t buffer[64];
	// The INIT built by Factory is 20 bytes, and the parameter is started right after them.
	const std::unique_ptr<InitChunk> init(InitChunk::Factory(buffer, sizeof(buffer)));
	auto* extensions = SctpTest::startParameter<SupportedExtensionsParameter>(*init);

	// Four one-byte types give Length 8 with no padding, so INIT becomes 20 + 8 = 28, with Length
	// field and object length equal.
	for (const auto type : { Chunk::ChunkType::RE_CONFIG, Chunk::ChunkType::FORWARD_TSN,
													 Chunk::ChunkType::I_DATA, Chunk::ChunkType::I_FORWARD_TSN })
	{
		extensions->AddChunkType(type);
	}

	extensions->Consolidate();

	// Consolidate fixes the parameter's size, so the fifth type throws and the count stays at 4.
	EXPECT_THROW(extensions->AddChunkType(Chunk::ChunkType::RE_CONFIG), QuorvelTypeError);
	EXPECT_EQ(extensions->GetNumberOfChunkTypes(), 4u);
	EXPECT_EQ(init->GetLength(), 28u);
	EXPECT_EQ(init->GetLengthField(), 28u);

	// Factory on a 4-byte class: 3 bytes throw, 4 suffice.
	uint8_t small[4];

	// 3 bytes are too few for the 4-byte header, which is all this class has.
	EXPECT_THROW(ForwardTsnSupportedParameter::Factory(small, 3u), QuorvelTypeError);

	const std::unique_ptr<ForwardTsnSupportedParameter> forward(
		ForwardTsnSupportedParameter::Factory(small, 4u));

	EXPECT_EQ(SctpTest::bytesOf(*forward), (Bytes { 0xC0, 0x00, 0x00, 0x04 }));
}
