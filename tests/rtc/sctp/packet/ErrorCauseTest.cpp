/*
 * Tests the SCTP error cause classes. The table-driven test checks each class the same way: it
 * parses a received cause, builds the same bytes through Factory and setters, clones it, sees
 * another class's Parse decline it without logging, and, where a class has a fixed Length, sees a
 * wrong Length refused with exactly one warning. The other tests cover the count check and buffer
 * capacity of MissingMandatoryParameterErrorCause, unknown codes kept by UnknownErrorCause, and
 * text values with their padding and size limit. They also cover the minimum buffer size for
 * Factory and causes carried inside ABORT and ERROR chunks through a full packet round trip. Log
 * output is captured through CapturedLog at a chosen level for the sctp tag and compared line by
 * line.
 */
#include "rtc/sctp/packet/ErrorCause.hpp"

#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/OperationErrorChunk.hpp"
#include "rtc/sctp/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnknownErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	// Both the UnresolvableAddress and RestartOfAnAssociationWithNewAddresses cases carry these 8
	// bytes whole, so each of their Length fields is 4 header bytes plus 8, which is 12 (0x0C).
	const uint8_t Value[] = { 0x00, 0x05, 0x00, 0x08, 0x7F, 0x00, 0x00, 0x01 };

	// Each cause class: a well-formed received cause and the same built by
	// Factory and its setters, its text, and a wrong Length refused with the
	// class's warning (none for the classes that take any Length).
	struct CauseCase
	{
		// Serves as the trace label and is also spliced into the expected warning line.
		const char* name;
		// The full wire bytes, including the zero padding that the Length field does not count.
		Bytes bytes;
		std::function<ErrorCause*(const uint8_t*, size_t)> parse;
		std::function<ErrorCause*(uint8_t*, size_t)> build;
		// The expected ToString output, which must match for the parsed cause and for its clone.
		std::string text;
		// Bytes the class's Parse must refuse; left empty where warning is nullptr.
		Bytes wrongLength;
		// Text expected after the log prefix; nullptr skips the refusal step.
		const char* warning;
	};

	// Wraps T::Parse so every class fits one signature returning the base pointer; the caller
	// takes ownership of the result.
	template <typename T>
	std::function<ErrorCause*(const uint8_t*, size_t)> parser()
	{
		return [](const uint8_t* data, size_t length) { return T::Parse(data, length); };
	}

	// Factory starts an empty cause of class T at the front of the buffer, and set then fills it,
	// so the built bytes come only from Factory and the setters.
	template <typename T>
	std::function<ErrorCause*(uint8_t*, size_t)> builder(std::function<void(T&)> set)
	{
		return [set](uint8_t* data, size_t length)
		{
			T* cause = T::Factory(data, length);

			set(*cause);

			return cause;
		};
	}

	std::vector<CauseCase> causeCases()
	{
		// Length counts the header and the value but not the padding up to a multiple of 4: "bye"
		// gives Length 7 and one pad byte, and "bad chunk" gives Length 13 and three pad bytes.
		return {
			{ "InvalidStreamIdentifierErrorCause",
				{ 0x00, 0x01, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00 },
				parser<InvalidStreamIdentifierErrorCause>(),
				builder<InvalidStreamIdentifierErrorCause>(
					[](auto& c)
					{
						// 0x0102 is 258, which is the number the expected text shows.
						c.SetStreamIdentifier(0x0102u);
						// The build buffer is filled with 0xEE, so the two zero bytes after the
						// identifier appear only if this writes them.
						c.SetReserved();
					}),
				"INVALID_STREAM_IDENTIFIER (1) stream:258",
				{ 0x00, 0x01, 0x00, 0x0C, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
				"InvalidStreamIdentifierErrorCause Length field must be 8" },
			{ "MissingMandatoryParameterErrorCause",
				{ 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x07, 0x80, 0x08 },
				parser<MissingMandatoryParameterErrorCause>(),
				builder<MissingMandatoryParameterErrorCause>(
					[](auto& c)
					{
						// Each call appends a 2-byte type and raises the count: 4 header + 4 count
						// + 2×2 gives Length 12, and 0x8008 prints as 32776.
						c.AddMissingParameterType(Parameter::ParameterType::STATE_COOKIE);
						c.AddMissingParameterType(Parameter::ParameterType::SUPPORTED_EXTENSIONS);
					}),
				"MISSING_MANDATORY_PARAMETER (2) types:[STATE_COOKIE (7), SUPPORTED_EXTENSIONS (32776)]",
				{ 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00 },
				"MissingMandatoryParameterErrorCause Length field must be equal or greater than 8" },
			{ "StaleCookieErrorCause",
				{ 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0xE8 },
				parser<StaleCookieErrorCause>(),
				builder<StaleCookieErrorCause>([](auto& c) { c.SetMeasureOfStaleness(1000u); }),
				"STALE_COOKIE (3) staleness:1000",
				{ 0x00, 0x03, 0x00, 0x04 },
				"StaleCookieErrorCause Length field must be 8" },
			{ "OutOfResourceErrorCause",
				{ 0x00, 0x04, 0x00, 0x04 },
				parser<OutOfResourceErrorCause>(),
				builder<OutOfResourceErrorCause>([](auto&) {}),
				"OUT_OF_RESOURCE (4)",
				{ 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
				"OutOfResourceErrorCause Length field must be 4" },
			{ "UnresolvableAddressErrorCause",
				{ 0x00, 0x05, 0x00, 0x0C, 0x00, 0x05, 0x00, 0x08, 0x7F, 0x00, 0x00, 0x01 },
				parser<UnresolvableAddressErrorCause>(),
				builder<UnresolvableAddressErrorCause>([](auto& c)
																							 { c.SetUnresolvableAddress(Value, sizeof(Value)); }),
				"UNRESOLVABLE_ADDRESS (5)",
				{},
				nullptr },
			{ "UnrecognizedChunkTypeErrorCause",
				{ 0x00, 0x06, 0x00, 0x08, 0xFF, 0x00, 0x00, 0x04 },
				parser<UnrecognizedChunkTypeErrorCause>(),
				builder<UnrecognizedChunkTypeErrorCause>(
					[](auto& c)
					{
						const uint8_t chunk[] = { 0xFF, 0x00, 0x00, 0x04 };
						// The chunk bytes are copied as given, so Length is 4 + 4 = 8.
						c.SetUnrecognizedChunk(chunk, sizeof(chunk));
					}),
				"UNRECOGNIZED_CHUNK_TYPE (6)",
				{},
				nullptr },
			{ "InvalidMandatoryParameterErrorCause",
				{ 0x00, 0x07, 0x00, 0x04 },
				parser<InvalidMandatoryParameterErrorCause>(),
				builder<InvalidMandatoryParameterErrorCause>([](auto&) {}),
				"INVALID_MANDATORY_PARAMETER (7)",
				{ 0x00, 0x07, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00 },
				"InvalidMandatoryParameterErrorCause Length field must be 4" },
			{ "UnrecognizedParametersErrorCause",
				{ 0x00, 0x08, 0x00, 0x0A, 0x80, 0x02, 0x00, 0x06, 0x01, 0x02, 0x00, 0x00 },
				parser<UnrecognizedParametersErrorCause>(),
				builder<UnrecognizedParametersErrorCause>(
					[](auto& c)
					{
						const uint8_t parameter[] = { 0x80, 0x02, 0x00, 0x06, 0x01, 0x02 };
						// Six bytes give Length 10 (0x0A), padded with two zero bytes to 12 on the
						// wire.
						c.SetUnrecognizedParameters(parameter, sizeof(parameter));
					}),
				"UNRECOGNIZED_PARAMETERS (8)",
				{},
				nullptr },
			{ "NoUserDataErrorCause",
				{ 0x00, 0x09, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05 },
				parser<NoUserDataErrorCause>(),
				builder<NoUserDataErrorCause>([](auto& c) { c.SetTsn(5u); }),
				"NO_USER_DATA (9) tsn:[5]",
				{ 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00 },
				"NoUserDataErrorCause Length field must be 8" },
			{ "CookieReceivedWhileShuttingDownErrorCause",
				{ 0x00, 0x0A, 0x00, 0x04 },
				parser<CookieReceivedWhileShuttingDownErrorCause>(),
				builder<CookieReceivedWhileShuttingDownErrorCause>([](auto&) {}),
				"COOKIE_RECEIVED_WHILE_SHUTTING_DOWN (10)",
				{ 0x00, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
				"CookieReceivedWhileShuttingDownErrorCause Length field must be 4" },
			{ "RestartOfAnAssociationWithNewAddressesErrorCause",
				{ 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x05, 0x00, 0x08, 0x7F, 0x00, 0x00, 0x01 },
				parser<RestartOfAnAssociationWithNewAddressesErrorCause>(),
				builder<RestartOfAnAssociationWithNewAddressesErrorCause>(
					[](auto& c) { c.SetNewAddressTlvs(Value, sizeof(Value)); }),
				"RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES (11)",
				{},
				nullptr },
			{ "UserInitiatedAbortErrorCause",
				{ 0x00, 0x0C, 0x00, 0x07, 'b', 'y', 'e', 0x00 },
				parser<UserInitiatedAbortErrorCause>(),
				builder<UserInitiatedAbortErrorCause>([](auto& c) { c.SetUpperLayerAbortReason("bye"); }),
				"USER_INITIATED_ABORT (12) reason:[bye]",
				{},
				nullptr },
			{ "ProtocolViolationErrorCause",
				{ 0x00, 0x0D, 0x00, 0x0D, 'b', 'a', 'd', ' ', 'c', 'h', 'u', 'n', 'k', 0x00, 0x00, 0x00 },
				parser<ProtocolViolationErrorCause>(),
				builder<ProtocolViolationErrorCause>(
					[](auto& c) { c.SetAdditionalInformation(std::string("bad chunk")); }),
				"PROTOCOL_VIOLATION (13) info:[bad chunk]",
				{},
				nullptr },
		};
	}
} // namespace

TEST(SctpErrorCause, EveryClassParsesBuildsAndRefusesItsWrongLength)
{
	for (const auto& c : causeCases())
	{
		SCOPED_TRACE(c.name);

		// The result is owned here; a null would make the later dereferences invalid, hence ASSERT
		// rather than EXPECT below.
		const std::unique_ptr<ErrorCause> parsed(c.parse(c.bytes.data(), c.bytes.size()));

		ASSERT_NE(parsed, nullptr);
		EXPECT_FALSE(parsed->HasUnknownCode());
		// GetLength includes the padding, so it equals the whole byte count: 16 for the
		// ProtocolViolation case although its Length field is 13.
		EXPECT_EQ(parsed->GetLength(), c.bytes.size());
		EXPECT_EQ(parsed->ToString(), c.text);

		uint8_t buffer[64];

		// Any byte the builder fails to write, such as reserved or padding bytes, stays 0xEE and
		// breaks the comparison that follows.
		std::memset(buffer, 0xEE, sizeof(buffer));

		const std::unique_ptr<ErrorCause> built(c.build(buffer, sizeof(buffer)));

		EXPECT_EQ(SctpTest::bytesOf(*built), c.bytes);
		// The codes must agree as well as the bytes.
		EXPECT_EQ(built->GetCode(), parsed->GetCode());

		// Same dump but for the buffer length.
		built->SetBufferLength(built->GetLength());
		EXPECT_EQ(SctpTest::dumpOf(*built), SctpTest::dumpOf(*parsed));

		// A clone is the same cause on its own bytes.
		uint8_t cloneBuffer[64];
		// The clone is written into cloneBuffer and the result is checked below.
		const std::unique_ptr<ErrorCause> clone(parsed->Clone(cloneBuffer, sizeof(cloneBuffer)));

		EXPECT_EQ(clone->ToString(), c.text);
		// The clone reads its own buffer, not the bytes it was cloned from.
		EXPECT_EQ(clone->GetBuffer(), cloneBuffer);

		// The Parse of another class does not take it, and says nothing.
		{
			CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);
			// OutOfResourceErrorCause's Parse serves as the foreign class, except in its own case,
			// where NoUserDataErrorCause's Parse is used so that the bytes always belong to some
			// other class.
			const std::unique_ptr<ErrorCause> other(
				c.name == std::string("OutOfResourceErrorCause")
					? static_cast<ErrorCause*>(NoUserDataErrorCause::Parse(c.bytes.data(), c.bytes.size()))
					: OutOfResourceErrorCause::Parse(c.bytes.data(), c.bytes.size()));

			EXPECT_EQ(other, nullptr);
			// A code mismatch is declined silently, even with DEBUG output captured.
			EXPECT_TRUE(log.sink.lines.empty());
		}

		// Classes that take any Length have no wrong length to try.
		if (!c.warning)
		{
			continue;
		}

		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

		EXPECT_EQ(c.parse(c.wrongLength.data(), c.wrongLength.size()), nullptr);
		// Exactly one line, so the refusal logs once and nothing else warns.
		ASSERT_EQ(log.sink.lines.size(), 1u);
		// The line is the prefix, the class name and "::ParseStrict() | " followed by the case's
		// warning.
		EXPECT_EQ(
			log.sink.lines[0], std::string("WRTC::SCTP::") + c.name + "::ParseStrict() | " + c.warning);
	}
}

TEST(SctpErrorCause, MissingMandatoryParameterCountMustMatchLength)
{
	// N = 1 with Length 10: accepted, padded to 12.
	const Bytes one = { 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00 };
	// Length 10 = 4 header + 4 count + one 2-byte type, which GetLength pads to 12.
	const std::unique_ptr<MissingMandatoryParameterErrorCause> parsed(
		MissingMandatoryParameterErrorCause::Parse(one.data(), one.size()));

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetLength(), 12u);
	EXPECT_EQ(parsed->GetMissingParameterTypeAt(0u), Parameter::ParameterType::STATE_COOKIE);

	// N = 2 with Length 10: refused.
	Bytes two = one;

	// This is the low byte of the count: two types would need Length 12, but the field says 10.
	two[7] = 0x02;

	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	EXPECT_EQ(MissingMandatoryParameterErrorCause::Parse(two.data(), two.size()), nullptr);
	ASSERT_EQ(log.sink.lines.size(), 1u);
	EXPECT_EQ(
		log.sink.lines[0],
		"WRTC::SCTP::MissingMandatoryParameterErrorCause::ParseStrict() | wrong values in Number of "
		"Missing Parameters field");

	// Three types on a fresh cause: Length 14, two zero padding bytes.
	uint8_t buffer[16];

	// The 0xEE fill lets the checks on bytes 14 and 15 prove that the padding is written as zeros.
	std::memset(buffer, 0xEE, sizeof(buffer));

	const std::unique_ptr<MissingMandatoryParameterErrorCause> built(
		MissingMandatoryParameterErrorCause::Factory(buffer, sizeof(buffer)));

	// A fresh cause has a zero count and an empty type list.
	EXPECT_EQ(built->ToString(), "MISSING_MANDATORY_PARAMETER (2) types:[]");

	for (int i = 0; i < 3; ++i)
	{
		built->AddMissingParameterType(Parameter::ParameterType::IPV4_ADDRESS);
	}

	EXPECT_EQ(built->GetNumberOfMissingParameters(), 3u);
	// 4 + 4 + 3×2 = 14, rounded up to 16 by GetLength.
	EXPECT_EQ(built->GetLengthField(), 14u);
	EXPECT_EQ(built->GetLength(), 16u);
	EXPECT_EQ(buffer[14], 0u);
	EXPECT_EQ(buffer[15], 0u);

	// A fourth fills the buffer; a fifth does not fit and changes nothing.
	built->AddMissingParameterType(Parameter::ParameterType::IPV4_ADDRESS);
	// The fourth type makes Length 16 and fills the 16-byte buffer; a fifth would need 18 and
	// throws.
	EXPECT_THROW(
		built->AddMissingParameterType(Parameter::ParameterType::IPV4_ADDRESS), QuorvelTypeError);
	// After the throw, the count and the Length field are unchanged.
	EXPECT_EQ(built->GetNumberOfMissingParameters(), 4u);
	EXPECT_EQ(built->GetLengthField(), 16u);
}

TEST(SctpErrorCause, UnknownCodesAreKept)
{
	// None of these codes is among 1 to 13, the codes of the classes in the table above.
	for (const uint8_t code : { 0, 14, 0xFF })
	{
		SCOPED_TRACE(static_cast<int>(code));

		// Length 5 covers the header plus the single byte 0xAB; the three zero bytes pad it to 8.
		const Bytes bytes = { 0x00, code, 0x00, 0x05, 0xAB, 0x00, 0x00, 0x00 };
		const std::unique_ptr<UnknownErrorCause> cause(
			UnknownErrorCause::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(cause, nullptr);
		EXPECT_TRUE(cause->HasUnknownCode());
		EXPECT_TRUE(cause->HasUnknownValue());
		EXPECT_EQ(cause->GetLength(), 8u);
		EXPECT_EQ(cause->ToString(), "UNKNOWN (" + std::to_string(code) + ")");
		EXPECT_EQ(
			SctpTest::dumpOf(*cause)[1],
			"X  code: " + std::to_string(code) + " (UNKNOWN) (unknown: yes)");
	}
}

TEST(SctpErrorCause, TextValues)
{
	uint8_t buffer[32];
	const std::unique_ptr<UserInitiatedAbortErrorCause> abort(
		UserInitiatedAbortErrorCause::Factory(buffer, sizeof(buffer)));

	// With no reason set, the text has no reason part.
	EXPECT_EQ(abort->ToString(), "USER_INITIATED_ABORT (12)");
	EXPECT_EQ(SctpTest::dumpOf(*abort)[3], "X  has upper layer abort reason: no");

	abort->SetUpperLayerAbortReason("bye");
	// 4 + 3 = 7, padded to 8 by GetLength.
	EXPECT_EQ(abort->GetLengthField(), 7u);
	EXPECT_EQ(abort->GetLength(), 8u);

	const auto dump = SctpTest::dumpOf(*abort);

	EXPECT_EQ(dump[3], "X  has upper layer abort reason: yes");
	EXPECT_EQ(dump[4], "X  upper layer abort reason: bye");

	// Removing the value takes the cause back to its header.
	abort->SetUpperLayerAbortReason("");
	// Setting an empty string removes the value rather than storing an empty one.
	EXPECT_EQ(abort->GetLength(), 4u);
	EXPECT_EQ(abort->ToString(), "USER_INITIATED_ABORT (12)");

	// A text too long for the Length field throws and changes nothing.
	std::vector<uint8_t> large(70000u);
	// The 70000-byte buffer ensures that space is not what refuses the value below.
	const std::unique_ptr<ProtocolViolationErrorCause> violation(
		ProtocolViolationErrorCause::Factory(large.data(), large.size()));

	// 4 + 65532 = 65536, one more than a 16-bit Length field can hold.
	EXPECT_THROW(violation->SetAdditionalInformation(std::string(65532u, 'x')), QuorvelTypeError);
	// The failed set leaves the cause as Factory made it.
	EXPECT_EQ(violation->GetLength(), 4u);
	EXPECT_EQ(violation->ToString(), "PROTOCOL_VIOLATION (13)");
}

TEST(SctpErrorCause, FactoryNeedsTheMinimumSize)
{
	uint8_t buffer[8];

	// An InvalidStreamIdentifierErrorCause needs 8 bytes, and an OutOfResourceErrorCause needs its
	// 4-byte header.
	EXPECT_THROW(InvalidStreamIdentifierErrorCause::Factory(buffer, 7u), QuorvelTypeError);
	EXPECT_THROW(OutOfResourceErrorCause::Factory(buffer, 3u), QuorvelTypeError);

	const std::unique_ptr<OutOfResourceErrorCause> cause(
		OutOfResourceErrorCause::Factory(buffer, 4u));

	// A buffer of exactly the minimum size is enough, and Factory writes code 4 and Length 4 into
	// it.
	EXPECT_EQ(SctpTest::bytesOf(*cause), (Bytes { 0x00, 0x04, 0x00, 0x04 }));
}

// Causes inside ABORT and ERROR: copied in, built in place, parsed back.
TEST(SctpErrorCause, ChunksHoldTheirCauses)
{
	uint8_t buffer[SctpTest::PacketBufferLength];
	const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	auto* abort = SctpTest::startChunk<AbortAssociationChunk>(*packet);
	auto* reason = SctpTest::startErrorCause<UserInitiatedAbortErrorCause>(*abort);

	// The cause still being built inside the chunk cannot be added to it again.
	EXPECT_THROW(abort->AddErrorCause(reason), QuorvelError);
	reason->SetUpperLayerAbortReason("bye");
	// Consolidating finishes the in-place cause, which the chunk then holds as cause 0.
	reason->Consolidate();

	uint8_t other[8];
	const std::unique_ptr<NoUserDataErrorCause> noData(
		NoUserDataErrorCause::Factory(other, sizeof(other)));

	noData->SetTsn(9u);
	// noData lives in its own buffer; it is copied into the chunk as cause 1.
	abort->AddErrorCause(noData.get());
	// The parsed chunk must report this flag as set.
	abort->SetT(true);
	// The chunk is consolidated before the packet bytes are read, so the bytes include both
	// causes.
	abort->Consolidate();

	// A class with causes refuses parameters.
	uint8_t errorBuffer[16];
	// The ERROR chunk only checks the refusal below and is not put into the packet.
	const std::unique_ptr<OperationErrorChunk> error(
		OperationErrorChunk::Factory(errorBuffer, sizeof(errorBuffer)));

	try
	{
		// The refusal depends on the chunk class alone, so a null parameter is enough to reach it.
		error->AddParameter(nullptr);
		FAIL() << "no error";
	}
	catch (const QuorvelError& e)
	{
		EXPECT_STREQ(e.what(), "this Chunk class cannot have Parameters");
	}

	// The packet is serialized, and the bytes are parsed back into a fresh packet.
	const Bytes bytes = SctpTest::bytesOf(*packet);
	const std::unique_ptr<Packet> parsed(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(parsed, nullptr);

	const auto* chunk = dynamic_cast<const AbortAssociationChunk*>(parsed->GetChunkAt(0u));

	ASSERT_NE(chunk, nullptr);
	EXPECT_TRUE(chunk->GetT());
	ASSERT_EQ(chunk->GetErrorCausesCount(), 2u);
	EXPECT_EQ(chunk->GetErrorCauseAt(0u)->ToString(), "USER_INITIATED_ABORT (12) reason:[bye]");
	EXPECT_EQ(chunk->GetErrorCauseAt(1u)->ToString(), "NO_USER_DATA (9) tsn:[9]");
	// An index past the count returns null.
	EXPECT_EQ(chunk->GetErrorCauseAt(2u), nullptr);
}
