/*
 * Drives Association objects through handshake, shutdown, abort, verification-tag checks, cookie
 * handling, timer expiry and malformed input. The associations are observed only through the
 * recording listener's events and sent datagrams, the metrics and the internal state. Most tests
 * use a Pair, whose Pump carries datagrams between its two sides. Others feed packets built with
 * PacketBuilder straight into ReceiveSctpData. Every fed datagram is followed by
 * AssertStateIsConsistent, and the timer tests fire timers by hand through TestClock. Listener
 * queues are drained with TakeEvents and TakeSent before each step, so each check sees only that
 * step's output.
 */
#include "rtc/sctp/association/Association.hpp"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "rtc/sctp/packet/StateCookie.hpp"
#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieAckChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/OperationErrorChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownAckChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownCompleteChunk.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/sctp/association/AssociationTestHelpers.hpp"
#include "worker/utils/BigEndian.hpp"
#include "tests/DeathTest.hpp"

using namespace AssociationTest;
using State = Association::State;
using Types::ErrorKind;
using ChunkType = Chunk::ChunkType;
using ::testing::HasSubstr;

namespace
{
	// A fixture that only derives from LoopTest, so every association test shares its setup.
	class SctpAssociation : public LoopTest
	{
	};

	// Builds a packet with verification tag 0, as an INIT needs, holding one INIT with the given
	// initiate tag and stream counts. An inbound count of zero makes the INIT invalid, as
	// ProtocolViolations shows.
	Bytes initPacket(uint32_t initiateTag, uint16_t outboundStreams = 5u, uint16_t inboundStreams = 5u)
	{
		PacketBuilder builder(0u);
		auto* init = builder.Chunk<InitChunk>();

		init->SetInitiateTag(initiateTag);
		init->SetAdvertisedReceiverWindowCredit(10000u);
		init->SetNumberOfOutboundStreams(outboundStreams);
		init->SetNumberOfInboundStreams(inboundStreams);
		init->SetInitialTsn(1234u);
		init->Consolidate();

		return builder.Build();
	}

	// Builds a packet with one chunk and the given tag. The requires check sets the T bit only on
	// chunk types that have SetT, so the same helper also builds HEARTBEAT, SHUTDOWN and INIT-ACK
	// packets, and tBit is ignored for those.
	template<typename C>
	Bytes singleChunk(uint32_t tag, bool tBit = false)
	{
		PacketBuilder builder(tag);
		auto* chunk = builder.Chunk<C>();

		if constexpr (requires { chunk->SetT(true); })
		{
			chunk->SetT(tBit);
		}

		chunk->Consolidate();

		return builder.Build();
	}

	// Returns true when any line contains text as a substring, so a check need not match the log
	// prefix or the whole message.
	bool hasLine(const std::vector<std::string>& lines, const std::string& text)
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

	// The invariant check runs after every fed datagram, so a state that breaks the invariants
	// aborts at the step that caused it.
	void feed(Association& association, const Bytes& bytes)
	{
		association.ReceiveSctpData(bytes.data(), bytes.size());
		association.AssertStateIsConsistent();
	}
} // namespace

TEST_F(SctpAssociation, HandshakeShutdownAndPeerImplementation)
{
	Pair pair;

	EXPECT_EQ(pair.a->GetAssociationState(), Types::AssociationState::NEW);
	EXPECT_FALSE(pair.a->GetMetrics());

	// Connect sends the INIT at once and reports connecting before any reply arrives.
	pair.a->Connect();
	EXPECT_EQ(pair.listenerA.TakeEvents(), std::vector<std::string>{ "connecting" });
	EXPECT_EQ(pair.a->GetInternalState(), State::COOKIE_WAIT);
	EXPECT_EQ(firstChunkType(pair.listenerA.sent.at(0)), ChunkType::INIT);

	// INIT, then INIT-ACK: B keeps nothing.
	EXPECT_EQ(pair.Pump(), 2u);
	EXPECT_EQ(pair.b->GetInternalState(), State::NEW);
	EXPECT_EQ(pair.b->GetTransmissionControlBlock(), nullptr);
	EXPECT_EQ(pair.a->GetInternalState(), State::COOKIE_ECHOED);
	EXPECT_EQ(pair.a->GetAssociationState(), Types::AssociationState::CONNECTING);
	EXPECT_EQ(pair.a->GetPeerImplementation(), Types::SctpImplementation::QUORVEL);
	// A second connecting callback, and no COOKIE-ECHO from A itself.
	EXPECT_EQ(pair.listenerA.TakeEvents(), std::vector<std::string>{ "connecting" });
	EXPECT_TRUE(pair.listenerA.sent.empty());

	// The test builds the COOKIE-ECHO from A's state, because A sent none. B accepts it and
	// becomes established before anything flows back.
	const Bytes echo = pair.CookieEchoOfA();

	feed(*pair.b, echo);
	EXPECT_EQ(pair.b->GetInternalState(), State::ESTABLISHED);
	EXPECT_EQ(pair.listenerB.TakeEvents(), std::vector<std::string>{ "connected" });
	EXPECT_EQ(pair.Pump(), 1u);
	EXPECT_EQ(pair.a->GetInternalState(), State::ESTABLISHED);
	EXPECT_EQ(pair.listenerA.TakeEvents(), std::vector<std::string>{ "connected" });
	// Once established, A no longer keeps the peer's state cookie.
	EXPECT_FALSE(pair.a->GetTransmissionControlBlock()->GetRemoteStateCookie());

	// Both sides agree on the tags.
	const auto* tcbA = pair.a->GetTransmissionControlBlock();
	const auto* tcbB = pair.b->GetTransmissionControlBlock();

	EXPECT_EQ(tcbA->GetLocalVerificationTag(), tcbB->GetRemoteVerificationTag());
	EXPECT_EQ(tcbA->GetRemoteVerificationTag(), tcbB->GetLocalVerificationTag());
	EXPECT_EQ(tcbA->GetLocalInitialTsn(), tcbB->GetRemoteInitialTsn());
	EXPECT_TRUE(tcbA->GetNegotiatedCapabilities().reConfig);

	const auto metrics = pair.a->GetMetrics();

	ASSERT_TRUE(metrics);
	// A counts one packet sent, its INIT, and two received, the INIT-ACK and the COOKIE-ACK. The
	// echo fed to B never went through A.
	EXPECT_EQ(metrics->txPacketsCount, 1u);
	EXPECT_EQ(metrics->rxPacketsCount, 2u);
	EXPECT_EQ(metrics->peerImplementation, Types::SctpImplementation::QUORVEL);
	EXPECT_EQ(metrics->negotiatedCapabilities.maxOutboundStreams, 10u);
	EXPECT_EQ(metrics->negotiatedCapabilities.maxInboundStreams, 10u);
	// A recognises the peer as QUORVEL from the handshake it received, while B reports UNKNOWN.
	EXPECT_EQ(pair.b->GetPeerImplementation(), Types::SctpImplementation::UNKNOWN);

	// SHUTDOWN, SHUTDOWN-ACK, SHUTDOWN-COMPLETE.
	pair.a->Shutdown();
	EXPECT_EQ(pair.a->GetInternalState(), State::SHUTDOWN_SENT);
	EXPECT_EQ(pair.Pump(), 3u);
	EXPECT_EQ(pair.a->GetInternalState(), State::CLOSED);
	EXPECT_EQ(pair.b->GetInternalState(), State::CLOSED);
	EXPECT_EQ(pair.listenerA.TakeEvents(), std::vector<std::string>{ event("closed", ErrorKind::NONE, "") });
	EXPECT_EQ(pair.listenerB.TakeEvents(), std::vector<std::string>{ event("closed", ErrorKind::NONE, "") });
	// Metrics exist only while the association has a TCB: they are absent before Connect and again
	// after the close.
	EXPECT_FALSE(pair.a->GetMetrics());
}

TEST_F(SctpAssociation, ZeroChecksumOnlyOnTheInitAck)
{
	SctpOptions optionsA = makeOptions(PortA, PortB);
	SctpOptions optionsB = makeOptions(PortB, PortA);

	// Both sides offer the same alternate error detection method, so zero checksum can be
	// negotiated.
	optionsA.zeroChecksumAlternateErrorDetectionMethod =
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::SCTP_OVER_DTLS;
	optionsB.zeroChecksumAlternateErrorDetectionMethod = optionsA.zeroChecksumAlternateErrorDetectionMethod;

	Pair pair(optionsA, optionsB);

	pair.a->Connect();

	const Bytes init = pair.listenerA.sent.at(0);

	// The INIT goes out before anything is negotiated, so it carries a real CRC32c.
	EXPECT_TRUE(parse(init)->ValidateCRC32cChecksum());

	feed(*pair.b, pair.listenerA.TakeSent().at(0));

	const Bytes initAck = pair.listenerB.sent.at(0);

	EXPECT_EQ(firstChunkType(initAck), ChunkType::INIT_ACK);
	// B's INIT-ACK has a zero checksum, and A still accepts it and records zero checksum as
	// negotiated.
	EXPECT_EQ(parse(initAck)->GetChecksum(), 0u);

	pair.Pump();
	EXPECT_TRUE(pair.a->GetTransmissionControlBlock()->GetNegotiatedCapabilities().zeroChecksum);

	feed(*pair.b, pair.CookieEchoOfA());

	const Bytes cookieAck = pair.listenerB.sent.at(0);

	EXPECT_EQ(firstChunkType(cookieAck), ChunkType::COOKIE_ACK);
	// The COOKIE-ACK is sent after negotiation but still has a valid CRC32c. Of the packets
	// checked here, only the INIT-ACK has a zero checksum.
	EXPECT_TRUE(parse(cookieAck)->ValidateCRC32cChecksum());
	EXPECT_TRUE(pair.b->GetMetrics()->negotiatedCapabilities.zeroChecksum);
}

TEST_F(SctpAssociation, AbortInBothDirections)
{
	// Runs once with A closing and once with B closing, so each side both sends and receives the
	// ABORT.
	for (const bool fromA : { true, false })
	{
		SCOPED_TRACE(fromA);

		Pair pair;

		pair.Connect();
		pair.listenerA.TakeEvents();
		pair.listenerB.TakeEvents();

		Association& closer         = fromA ? *pair.a : *pair.b;
		Association& peer           = fromA ? *pair.b : *pair.a;
		RecordingListener& closerListener = fromA ? pair.listenerA : pair.listenerB;
		RecordingListener& peerListener   = fromA ? pair.listenerB : pair.listenerA;

		// Close on an established association sends an ABORT and reports closed with NONE to its
		// own user at once.
		closer.Close();
		EXPECT_EQ(closer.GetInternalState(), State::CLOSED);
		EXPECT_EQ(closerListener.TakeEvents(), std::vector<std::string>{ event("closed", ErrorKind::NONE, "") });
		EXPECT_EQ(firstChunkType(closerListener.sent.at(0)), ChunkType::ABORT);

		pair.Pump();
		EXPECT_EQ(peer.GetInternalState(), State::CLOSED);

		const auto events = peerListener.TakeEvents();

		ASSERT_EQ(events.size(), 1u);
		// The peer reports the abort with the user-initiated cause and the reason text that
		// Close() put in it.
		EXPECT_THAT(events[0], HasSubstr("closed(5): USER_INITIATED_ABORT"));
		EXPECT_THAT(events[0], HasSubstr("reason:[Close() called]"));
	}
}

TEST_F(SctpAssociation, OwnerOperationsByState)
{
	Pair pair;
	SendMessageOptions options;

	// NEW: sending is counted, closing does nothing.
	EXPECT_EQ(pair.a->SendMessage(Message(0u, 0u, { 1u }), options), Types::SendMessageStatus::ACCEPTED);
	// In NEW, Close and Shutdown have nothing to end and report nothing.
	pair.a->Close();
	pair.a->Shutdown();
	EXPECT_TRUE(pair.listenerA.TakeEvents().empty());
	// ResetStreams needs a connection. Here it returns NOT_CONNECTED and also reports an
	// INVALID_STATE error.
	EXPECT_EQ(pair.a->ResetStreams(std::vector<uint16_t>{ 1u }), Types::ResetStreamsResult::NOT_CONNECTED);
	EXPECT_EQ(
		pair.listenerA.TakeEvents(),
		std::vector<std::string>{ event(
			"error", ErrorKind::INVALID_STATE, "cannot reset outbound streams as the Association is not connected") });

	// COOKIE_WAIT: Close sends nothing and closes with NONE; Connect from
	// CLOSED picks a new tag.
	pair.a->Connect();
	const uint32_t firstTag = pair.a->GetLocalVerificationTag();

	pair.listenerA.TakeSent();
	pair.listenerA.TakeEvents();
	// A second Connect while in COOKIE_WAIT sends no new INIT.
	pair.a->Connect();
	EXPECT_TRUE(pair.listenerA.sent.empty());
	pair.a->Close();
	EXPECT_TRUE(pair.listenerA.sent.empty());
	EXPECT_EQ(pair.listenerA.TakeEvents(), std::vector<std::string>{ event("closed", ErrorKind::NONE, "") });
	pair.a->Connect();
	// A Connect after the association has closed starts over with a fresh local verification tag.
	EXPECT_NE(pair.a->GetLocalVerificationTag(), firstTag);
	// Shutdown before the handshake has finished closes the association at once.
	pair.a->Shutdown();
	EXPECT_EQ(pair.a->GetInternalState(), State::CLOSED);
	pair.listenerA.TakeEvents();
	pair.listenerA.TakeSent();

	// Established, then shutting down.
	pair.Connect();
	pair.listenerA.TakeEvents();

	// One message is accepted, one is empty, and one of 1001 bytes is too large under the default
	// limit. Each gets its own status, and each refusal raises its own error event.
	const std::vector<Message> three = [] {
		std::vector<Message> messages;

		messages.emplace_back(0u, 0u, std::vector<uint8_t>{ 1u });
		messages.emplace_back(0u, 0u, std::vector<uint8_t>{});
		messages.emplace_back(0u, 0u, std::vector<uint8_t>(1001u));

		return messages;
	}();

	EXPECT_EQ(
		pair.a->SendManyMessages(three, options),
		(std::vector<Types::SendMessageStatus>{ Types::SendMessageStatus::ACCEPTED,
		                                        Types::SendMessageStatus::EMPTY_MESSAGE,
		                                        Types::SendMessageStatus::MESSAGE_TOO_LARGE }));
	EXPECT_EQ(
		pair.listenerA.TakeEvents(),
		(std::vector<std::string>{ event("error", ErrorKind::PROTOCOL_VIOLATION, "cannot send empty message"),
		                           event("error", ErrorKind::PROTOCOL_VIOLATION, "cannot send too large message") }));
	EXPECT_EQ(pair.a->ResetStreams(std::vector<uint16_t>{ 1u }), Types::ResetStreamsResult::ACCEPTED);

	pair.a->SetMaxSendMessageSize(2000u);
	// After the limit is raised to 2000, the same 1001-byte message is accepted.
	EXPECT_EQ(pair.a->SendMessage(Message(0u, 0u, std::vector<uint8_t>(1001u)), options), Types::SendMessageStatus::ACCEPTED);
	// Three accepted messages in all: the one sent in NEW, the first of the three, and this one.
	EXPECT_EQ(pair.a->GetMetrics()->txMessagesCount, 3u);

	pair.a->Shutdown();
	EXPECT_EQ(pair.a->SendMessage(Message(0u, 0u, { 1u }), options), Types::SendMessageStatus::SHUTTING_DOWN);
	// The empty check comes before the shutdown check, so an empty message still gets
	// EMPTY_MESSAGE.
	EXPECT_EQ(pair.a->SendMessage(Message(0u, 0u, {}), options), Types::SendMessageStatus::EMPTY_MESSAGE);

	// Shutdown in SHUTDOWN_SENT changes nothing.
	pair.listenerA.TakeSent();
	pair.a->Shutdown();
	EXPECT_TRUE(pair.listenerA.sent.empty());
	EXPECT_EQ(pair.a->GetInternalState(), State::SHUTDOWN_SENT);

	flatbuffers::FlatBufferBuilder builder;

	// FillBuffer serializes the association's parameters. The checks read them back from the
	// finished flatbuffer, including the raised message size.
	builder.Finish(pair.a->FillBuffer(builder));

	const auto* table = flatbuffers::GetRoot<FBS::SctpParameters::SctpParameters>(builder.GetBufferPointer());

	EXPECT_EQ(table->port(), PortA);
	EXPECT_EQ(table->OS(), 10u);
	EXPECT_EQ(table->MIS(), 20u);
	EXPECT_EQ(table->maxMessageSize(), 2000u);
	EXPECT_TRUE(table->isDataChannel());
}

TEST_F(SctpAssociation, DumpWithAndWithoutTcb)
{
	Pair pair;

	{
		TestLogSink sink;

		// Without a TCB the dump holds only the state line.
		pair.a->Dump(0);
		EXPECT_EQ(
			sink.lines,
			(std::vector<std::string>{ "X<SCTP::Association>",
			                           "X  association state: NEW (internal state: NEW)",
			                           "X</SCTP::Association>" }));
	}

	pair.Connect();

	TestLogSink sink;

	// Once connected, the dump nests the TCB and the metrics one level deeper, which explains the
	// extra indentation in the lines searched for.
	pair.a->Dump(0);
	EXPECT_EQ(sink.lines.at(1), "X  association state: CONNECTED (internal state: ESTABLISHED)");
	EXPECT_TRUE(hasLine(sink.lines, "X  <SCTP::TransmissionControlBlock>"));
	EXPECT_TRUE(hasLine(sink.lines, "X  <SCTP::AssociationMetrics>"));
	EXPECT_TRUE(hasLine(sink.lines, "X    peer implementation: quorvel"));
}

// Callbacks wait for the operation to end; the destructor delivers none.
TEST_F(SctpAssociation, CallbacksComeAfterTheOperation)
{
	RecordingListener listener;
	// The value 99 shows that onSendData never ran. The hook overwrites it with the number of
	// events seen while the INIT goes out.
	size_t eventsWhileSending { 99u };

	listener.onSendData = [&] { eventsWhileSending = listener.events.size(); };

	{
		Association association(makeOptions(), &listener);

		association.Connect();
		// Zero shows that "connecting" was still queued while the INIT was being sent.
		EXPECT_EQ(eventsWhileSending, 0u);
		EXPECT_EQ(listener.TakeEvents(), std::vector<std::string>{ "connecting" });
	}

	// Destroying the association adds no event to the list, not even a closed report.
	EXPECT_TRUE(listener.events.empty());
}

// A user that calls the association from OnAssociationSendData, in the middle
// of an operation, gets both operations' callbacks once the outer one ends.
TEST_F(SctpAssociation, CallFromSendDataIsDeliveredWhenTheOuterOperationEnds)
{
	RecordingListener listener;
	Association association(makeOptions(), &listener);
	bool called { false };

	listener.onSendData = [&]
	{
		// Only the first send makes the nested call.
		if (!called)
		{
			called = true;
			association.SendMessage(Message(0u, 0u, {}), SendMessageOptions {});
		}
	};

	association.Connect();

	// The nested operation's scope closes first, so its error comes before the outer "connecting".
	EXPECT_EQ(
		listener.TakeEvents(),
		(std::vector<std::string>{ event("error", ErrorKind::PROTOCOL_VIOLATION, "cannot send empty message"),
		                           "connecting" }));
}

TEST_F(SctpAssociation, VerificationTagTable)
{
	Pair pair;

	pair.Connect();
	pair.listenerB.TakeEvents();

	const uint32_t localTag  = pair.b->GetTransmissionControlBlock()->GetLocalVerificationTag();
	const uint32_t remoteTag = pair.b->GetTransmissionControlBlock()->GetRemoteVerificationTag();
	// A third tag built from the other two, used where a row needs a tag that the association does
	// not expect.
	const uint32_t wrongTag  = localTag ^ remoteTag ^ 0x5A5A5A5Au;

	// Builds a packet with two chunks, an INIT or an ABORT followed by a HEARTBEAT. It tests the
	// rules that accept certain tags only for a chunk that is alone in its packet.
	const auto multiChunk = [](uint32_t tag, ChunkType first)
	{
		PacketBuilder builder(tag);

		if (first == ChunkType::INIT)
		{
			auto* init = builder.Chunk<InitChunk>();

			init->SetInitiateTag(1u);
			init->SetNumberOfInboundStreams(1u);
			init->SetNumberOfOutboundStreams(1u);
			init->Consolidate();
		}
		else
		{
			builder.Chunk<AbortAssociationChunk>()->Consolidate();
		}

		builder.Chunk<HeartbeatRequestChunk>()->Consolidate();

		return builder.Build();
	};

	// Each row gives the packet, whether it goes to the established B or to a fresh association
	// without a TCB, the expected warning fragment and the expected INVALID_PACKET error text.
	// Null means that nothing is expected.
	const struct
	{
		const char* name;
		bool withTcb;
		Bytes bytes;
		const char* warning;
		const char* error;
	} rows[] = {
		{ "V 0, INIT and another chunk", true, multiChunk(0u, ChunkType::INIT),
		  "Packet with Verification Tag 0 must have a single Chunk and it must be an INIT Chunk, packet discarded",
		  "packet with Verification Tag 0 must have a single chunk and it must be an INIT chunk" },
		{ "V 0, SHUTDOWN", true, singleChunk<ShutdownChunk>(0u),
		  "Packet with Verification Tag 0 must have a single Chunk and it must be an INIT Chunk, packet discarded",
		  "packet with Verification Tag 0 must have a single chunk and it must be an INIT chunk" },
		{ "ABORT with T, wrong peer tag", true, singleChunk<AbortAssociationChunk>(localTag, true),
		  "ABORT Chunk Verification Tag", "packet with ABORT chunk has invalid Verification Tag" },
		{ "ABORT without T, wrong local tag", true, singleChunk<AbortAssociationChunk>(remoteTag, false),
		  "ABORT Chunk Verification Tag", "packet with ABORT chunk has invalid Verification Tag" },
		{ "ABORT with T, no TCB, any tag", false, singleChunk<AbortAssociationChunk>(wrongTag, true), nullptr,
		  nullptr },
		{ "INIT_ACK with another tag", true, singleChunk<InitAckChunk>(wrongTag),
		  "INIT_ACK Chunk Verification Tag", "packet with INIT_ACK chunk has invalid Verification Tag" },
		{ "SHUTDOWN_COMPLETE with T, wrong peer tag", true,
		  singleChunk<ShutdownCompleteChunk>(localTag, true), "SHUTDOWN_COMPLETE Chunk Verification Tag",
		  "packet with SHUTDOWN_COMPLETE chunk has invalid Verification Tag" },
		{ "SHUTDOWN_COMPLETE without T, wrong local tag", true,
		  singleChunk<ShutdownCompleteChunk>(remoteTag, false), "SHUTDOWN_COMPLETE Chunk Verification Tag",
		  "packet with SHUTDOWN_COMPLETE chunk has invalid Verification Tag" },
		{ "SHUTDOWN_COMPLETE with T, no TCB", false, singleChunk<ShutdownCompleteChunk>(wrongTag, true),
		  nullptr, nullptr },
		{ "ABORT not alone, wrong tag", true, multiChunk(wrongTag, ChunkType::ABORT),
		  "invalid Verification Tag", "packet has invalid Verification Tag" },
		{ "HEARTBEAT, wrong tag", true, singleChunk<HeartbeatRequestChunk>(wrongTag),
		  "invalid Verification Tag", "packet has invalid Verification Tag" },
		{ "HEARTBEAT, no TCB", false, singleChunk<HeartbeatRequestChunk>(wrongTag),
		  "invalid Verification Tag", "packet has invalid Verification Tag" },
		{ "no chunk, wrong tag", true, PacketBuilder(wrongTag).Build(), "invalid Verification Tag",
		  "packet has invalid Verification Tag" },
		{ "HEARTBEAT, right tag", true, singleChunk<HeartbeatRequestChunk>(localTag), nullptr, nullptr },
		{ "COOKIE_ECHO, any tag", true, cookieEcho(wrongTag, reinterpret_cast<const uint8_t*>("x"), 1u), nullptr,
		  "received COOKIE_ECHO Chunk with invalid Cookie" },
	};

	// The rows show these rules. Tag 0 is allowed only for a lone INIT. A lone ABORT or
	// SHUTDOWN-COMPLETE with T must carry the peer's tag, and without T the local tag. Without a
	// TCB, a T-bit ABORT or SHUTDOWN-COMPLETE passes whatever its tag. A COOKIE-ECHO skips the tag
	// check but fails on its cookie.
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.name);

		// Captures the WARN logs of the sctp tag for this row only.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);
		RecordingListener freshListener;
		Association fresh(makeOptions(PortB, PortA), &freshListener);
		Association& target        = row.withTcb ? *pair.b : fresh;
		RecordingListener& listener = row.withTcb ? pair.listenerB : freshListener;
		// B's packet counter is read before the feed, so the row can show that even a discarded
		// datagram is counted.
		const uint64_t rxBefore = row.withTcb ? pair.b->GetMetrics()->rxPacketsCount : 0u;

		feed(target, row.bytes);

		const auto events = listener.TakeEvents();

		if (row.warning)
		{
			EXPECT_TRUE(hasLine(log.sink.lines, row.warning));
			EXPECT_TRUE(hasLine(log.sink.lines, "Packet verification failed, discarded"));
		}
		else
		{
			EXPECT_FALSE(hasLine(log.sink.lines, "Packet verification failed, discarded"));
		}

		if (row.error)
		{
			EXPECT_EQ(events, std::vector<std::string>{ event("error", ErrorKind::INVALID_PACKET, row.error) });
		}
		else
		{
			EXPECT_TRUE(events.empty());
		}

		// Every datagram counts; the association stays as it was.
		if (row.withTcb)
		{
			EXPECT_EQ(pair.b->GetMetrics()->rxPacketsCount, rxBefore + 1u);
			EXPECT_EQ(pair.b->GetInternalState(), State::ESTABLISHED);
		}

		pair.listenerB.TakeSent();
	}

	// The accepted rows that end or answer something.
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	// An ABORT with T and B's remote tag passes the check and closes B, which reports the close as
	// coming from the peer.
	feed(*pair.b, singleChunk<AbortAssociationChunk>(remoteTag, true));
	EXPECT_EQ(pair.b->GetInternalState(), State::CLOSED);
	EXPECT_EQ(pair.listenerB.TakeEvents(), std::vector<std::string>{ event("closed", ErrorKind::REPORTED_BY_PEER, "") });
}

TEST_F(SctpAssociation, AbortWithoutTBitAndInitAckTags)
{
	Pair pair;

	pair.Connect();
	pair.listenerB.TakeEvents();

	const uint32_t localTag = pair.b->GetTransmissionControlBlock()->GetLocalVerificationTag();

	// Without T, an ABORT must carry B's own local tag, and this one closes B.
	feed(*pair.b, singleChunk<AbortAssociationChunk>(localTag, false));
	EXPECT_EQ(pair.b->GetInternalState(), State::CLOSED);

	// An INIT-ACK is checked against the tag the association offered.
	RecordingListener listener;
	Association client(makeOptions(), &listener);

	client.Connect();
	listener.TakeEvents();

	// The INIT-ACK carries the tag that the client offered, so it passes the check, but it holds
	// no cookie.
	PacketBuilder builder(client.GetLocalVerificationTag());
	auto* initAck = builder.Chunk<InitAckChunk>();

	initAck->SetInitiateTag(77u);
	initAck->SetNumberOfInboundStreams(1u);
	initAck->SetNumberOfOutboundStreams(1u);
	initAck->Consolidate();

	// Without a cookie: ABORT with T and the offered tag, and failure.
	listener.TakeSent();
	feed(client, builder.Build());
	EXPECT_EQ(client.GetInternalState(), State::CLOSED);
	EXPECT_EQ(
		listener.TakeEvents(),
		std::vector<std::string>{ event("failed", ErrorKind::PROTOCOL_VIOLATION, "received INIT_ACK chunk doesn't contain a Cookie") });

	// The ABORT carries the client's own tag with T set, and its cause names the missing cookie.
	auto abort = parse(listener.sent.at(0));

	ASSERT_NE(abort, nullptr);
	EXPECT_EQ(abort->GetVerificationTag(), client.GetLocalVerificationTag());
	EXPECT_TRUE(static_cast<const AbortAssociationChunk*>(abort->GetChunkAt(0))->GetT());
	EXPECT_THAT(abort->GetChunkAt(0)->GetErrorCauseAt(0)->ToString(), HasSubstr("INIT_ACK without State Cookie Parameter or without Cookie"));
}

TEST_F(SctpAssociation, InitAnswersByState)
{
	Pair pair;

	// In COOKIE_WAIT the INIT-ACK repeats the association's own tag and TSN.
	pair.a->Connect();
	pair.listenerA.TakeSent();
	// An INIT arrives in COOKIE_WAIT. The reply goes to that INIT's initiate tag, 4242, and
	// repeats A's own tag and TSN instead of new ones. A stays in COOKIE_WAIT.
	feed(*pair.a, initPacket(4242u));

	auto answer = parse(pair.listenerA.TakeSent().at(0));

	ASSERT_NE(answer, nullptr);
	EXPECT_EQ(answer->GetVerificationTag(), 4242u);

	const auto* initAck = static_cast<const InitAckChunk*>(answer->GetChunkAt(0));

	EXPECT_EQ(initAck->GetInitiateTag(), pair.a->GetLocalVerificationTag());
	EXPECT_EQ(initAck->GetInitialTsn(), pair.a->GetLocalInitialTsn());
	EXPECT_EQ(pair.a->GetInternalState(), State::COOKIE_WAIT);

	// Established: a new tag, and the cookie carries the TCB's tie-tag.
	pair.a->Close();
	// Closing and connecting again gives a fresh established pair for the second case.
	pair.Connect();

	const auto* tcb = pair.b->GetTransmissionControlBlock();

	pair.listenerB.TakeSent();
	feed(*pair.b, initPacket(4343u));
	answer = parse(pair.listenerB.TakeSent().at(0));
	ASSERT_NE(answer, nullptr);
	initAck = static_cast<const InitAckChunk*>(answer->GetChunkAt(0));
	// In ESTABLISHED the INIT-ACK offers a tag other than the current local tag, and the
	// association itself stays established.
	EXPECT_NE(initAck->GetInitiateTag(), tcb->GetLocalVerificationTag());

	const auto* cookieParameter = initAck->GetFirstParameter<StateCookieParameter>();

	ASSERT_NE(cookieParameter, nullptr);

	// The cookie is parsed back out of the INIT-ACK to show that it carries the current TCB's tie
	// tag.
	std::unique_ptr<StateCookie> cookie(StateCookie::Parse(cookieParameter->GetCookie(), cookieParameter->GetCookieLength()));

	ASSERT_NE(cookie, nullptr);
	EXPECT_EQ(cookie->GetTieTag(), tcb->GetTieTag());
	EXPECT_EQ(pair.b->GetInternalState(), State::ESTABLISHED);

	// Initiate Tag 0: only the warning.
	pair.listenerB.TakeEvents();
	// An INIT with initiate tag 0 gets no reply and raises no event.
	feed(*pair.b, initPacket(0u));
	EXPECT_TRUE(pair.listenerB.sent.empty());
	EXPECT_TRUE(pair.listenerB.events.empty());
}

TEST_F(SctpAssociation, ProtocolViolations)
{
	// INIT with zero inbound streams: ABORT with T and tag 0, then closed.
	{
		RecordingListener listener;
		Association association(makeOptions(PortB, PortA), &listener);

		// This INIT offers 5 outbound and 0 inbound streams, and it is refused.
		feed(association, initPacket(99u, 5u, 0u));
		EXPECT_EQ(association.GetInternalState(), State::CLOSED);
		EXPECT_EQ(
			listener.TakeEvents(),
			std::vector<std::string>{ event("closed", ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk") });

		auto abort = parse(listener.sent.at(0));

		ASSERT_NE(abort, nullptr);
		// No peer tag has been accepted yet, so the ABORT uses tag 0 and sets T.
		EXPECT_EQ(abort->GetVerificationTag(), 0u);
		EXPECT_EQ(abort->GetChunkAt(0)->GetType(), ChunkType::ABORT);
		EXPECT_TRUE(static_cast<const AbortAssociationChunk*>(abort->GetChunkAt(0))->GetT());
	}

	// FORWARD-TSN without partial reliability: ABORT through the TCB, an
	// error, and the association stays.
	Pair pair;

	pair.Connect();
	pair.listenerB.TakeEvents();

	const auto* tcb = pair.b->GetTransmissionControlBlock();
	PacketBuilder builder(tcb->GetLocalVerificationTag());

	// A FORWARD-TSN, although this pair never negotiated partial reliability.
	builder.Chunk<ForwardTsnChunk>()->Consolidate();
	feed(*pair.b, builder.Build());

	EXPECT_EQ(pair.b->GetInternalState(), State::ESTABLISHED);
	EXPECT_EQ(
		pair.listenerB.TakeEvents(),
		std::vector<std::string>{ event(
			"error", ErrorKind::PROTOCOL_VIOLATION,
			"received FORWARD_TSN or I_FORWARD_TSN-TSN chunk but partial reliability is not negotiated") });

	auto abort = parse(pair.listenerB.TakeSent().at(0));

	ASSERT_NE(abort, nullptr);
	// This ABORT carries the peer's tag without T, yet B stays ESTABLISHED and reports only an
	// error.
	EXPECT_EQ(abort->GetVerificationTag(), tcb->GetRemoteVerificationTag());
	EXPECT_FALSE(static_cast<const AbortAssociationChunk*>(abort->GetChunkAt(0))->GetT());

	// DATA without user data: an ERROR with its TSN, and a protocol violation.
	PacketBuilder data(tcb->GetLocalVerificationTag());
	auto* dataChunk = data.Chunk<DataChunk>();

	// A DATA chunk with TSN 31 and no payload. B answers with an OPERATION-ERROR and reports a
	// violation without closing.
	dataChunk->SetTsn(31u);
	dataChunk->Consolidate();
	feed(*pair.b, data.Build());
	EXPECT_EQ(
		pair.listenerB.TakeEvents(),
		std::vector<std::string>{ event("error", ErrorKind::PROTOCOL_VIOLATION, "received DATA or I_DATA chunk with no user data") });
	EXPECT_EQ(firstChunkType(pair.listenerB.TakeSent().at(0)), ChunkType::OPERATION_ERROR);

	// A SHUTDOWN-ACK while established: SHUTDOWN-COMPLETE with T and the
	// received tag.
	feed(*pair.b, singleChunk<ShutdownAckChunk>(tcb->GetLocalVerificationTag()));

	auto complete = parse(pair.listenerB.TakeSent().at(0));

	ASSERT_NE(complete, nullptr);
	EXPECT_EQ(complete->GetVerificationTag(), tcb->GetLocalVerificationTag());
	// An unexpected SHUTDOWN-ACK in ESTABLISHED is answered with a SHUTDOWN-COMPLETE that carries
	// the received tag with T set, and the state does not change.
	EXPECT_TRUE(static_cast<const ShutdownCompleteChunk*>(complete->GetChunkAt(0))->GetT());
	EXPECT_EQ(pair.b->GetInternalState(), State::ESTABLISHED);
}

TEST_F(SctpAssociation, UnknownChunksByTheirActionBits)
{
	// The top two bits of the chunk type choose the action: 00 stop and discard, 01 stop and
	// report, 10 skip and go on, 11 skip, report and go on. The low six bits, 0x3E, are the same
	// in every row.
	const struct
	{
		uint8_t type;
		bool goesOn;
		bool reported;
	} rows[] = {
		{ 0x3Eu, false, false },
		{ 0x7Eu, false, true },
		{ 0xBEu, true, false },
		{ 0xFEu, true, true },
	};

	for (const auto& row : rows)
	{
		SCOPED_TRACE(static_cast<int>(row.type));

		Pair pair;

		pair.Connect();
		pair.listenerB.TakeEvents();

		const uint32_t tag = pair.b->GetTransmissionControlBlock()->GetLocalVerificationTag();
		PacketBuilder builder(tag);

		builder.RawChunk(row.type, 0u, 8u);

		Bytes bytes = builder.Build();

		// Then a DATA chunk without user data, whose handling shows.
		PacketBuilder tail(tag);

		tail.Chunk<DataChunk>()->Consolidate();

		const Bytes tailBytes = tail.Build();

		// The first 12 bytes of the second packet, its common header, are skipped, so only its
		// DATA chunk is appended after the unknown one.
		bytes.insert(bytes.end(), tailBytes.begin() + 12, tailBytes.end());
		feed(*pair.b, bytes);

		std::vector<std::string> expected;

		if (row.reported)
		{
			expected.push_back(event("error", ErrorKind::INVALID_PACKET, "unknown chunk with type indicating it should be reported"));
		}

		if (row.goesOn)
		{
			expected.push_back(event("error", ErrorKind::PROTOCOL_VIOLATION, "received DATA or I_DATA chunk with no user data"));
		}

		EXPECT_EQ(pair.listenerB.TakeEvents(), expected);

		const auto sent = pair.listenerB.TakeSent();

		// One datagram carries the report and one the OPERATION-ERROR for the DATA, each only when
		// its row calls for it. When there is a report, it comes first.
		EXPECT_EQ(sent.size(), (row.reported ? 1u : 0u) + (row.goesOn ? 1u : 0u));

		if (row.reported)
		{
			auto error = parse(sent.at(0));

			ASSERT_NE(error, nullptr);

			const auto* cause = static_cast<const UnrecognizedChunkTypeErrorCause*>(error->GetChunkAt(0)->GetErrorCauseAt(0));

			ASSERT_NE(cause, nullptr);
			// The report quotes 12 bytes of the unknown chunk, starting with its type byte.
			EXPECT_EQ(cause->GetUnrecognizedChunkLength(), 12u);
			EXPECT_EQ(cause->GetUnrecognizedChunk()[0], row.type);
		}
	}
}

// An unknown chunk to report that is larger than one outgoing packet is
// reported cut to fit.
TEST_F(SctpAssociation, LargeUnknownChunkIsReportedCut)
{
	Pair pair;

	pair.Connect();
	pair.listenerB.TakeEvents();

	PacketBuilder builder(pair.b->GetTransmissionControlBlock()->GetLocalVerificationTag());

	// A type to be reported, 0x7F, and too large to quote whole within one outgoing packet.
	builder.RawChunk(0x7Fu, 0u, 1500u);
	EXPECT_NO_THROW(feed(*pair.b, builder.Build()));

	const auto sent = pair.listenerB.TakeSent();

	ASSERT_EQ(sent.size(), 1u);
	// The report still fits in the packet factory buffer.
	EXPECT_LE(sent[0].size(), Association::PacketFactoryBufferLength);

	auto error = parse(sent[0]);

	ASSERT_NE(error, nullptr);

	const auto* cause = static_cast<const UnrecognizedChunkTypeErrorCause*>(error->GetChunkAt(0)->GetErrorCauseAt(0));

	// Only 1168 bytes are quoted, and the first of them is still the type, so the cut drops the
	// end of the chunk.
	EXPECT_EQ(cause->GetUnrecognizedChunkLength(), 1168u);
	EXPECT_EQ(cause->GetUnrecognizedChunk()[0], 0x7Fu);
	EXPECT_EQ(cause->GetUnrecognizedChunk()[1167], 0xABu);
}

TEST_F(SctpAssociation, CookieEchoTieTagTable)
{
	enum class Expect
	{
		ACK_KEEPING_TCB,
		ACK_WITH_NEW_TCB,
		DISCARDED,
		SHUTDOWN_ACK_AND_ERROR,
		RESTARTED
	};

	// The columns say whether the packet's tag, the cookie's peer tag and its tie tag match B's
	// TCB, and whether B has already sent a SHUTDOWN-ACK.
	const struct
	{
		const char* name;
		bool localTagMatches;
		bool peerTagMatches;
		bool tieTagMatches;
		bool shutdownAckSent;
		Expect expect;
	} rows[] = {
		{ "duplicate", true, true, false, false, Expect::ACK_KEEPING_TCB },
		{ "simultaneous", true, false, false, false, Expect::ACK_WITH_NEW_TCB },
		{ "late", false, true, true, false, Expect::DISCARDED },
		{ "peer tag only", false, true, false, false, Expect::ACK_KEEPING_TCB },
		{ "nothing matches", false, false, false, false, Expect::ACK_KEEPING_TCB },
		{ "restart while shutting down", false, false, true, true, Expect::SHUTDOWN_ACK_AND_ERROR },
		{ "restart", false, false, true, false, Expect::RESTARTED },
	};

	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.name);

		Pair pair;

		pair.Connect();

		if (row.shutdownAckSent)
		{
			pair.a->Shutdown();
			// A's SHUTDOWN reaches B, which answers and enters SHUTDOWN_ACK_SENT. The answer is
			// not pumped back to A.
			feed(*pair.b, pair.listenerA.TakeSent().at(0));
			ASSERT_EQ(pair.b->GetInternalState(), State::SHUTDOWN_ACK_SENT);
		}

		pair.listenerB.TakeEvents();
		pair.listenerB.TakeSent();

		const auto* tcb = pair.b->GetTransmissionControlBlock();
		const uint32_t l = tcb->GetLocalVerificationTag();
		const uint32_t r = tcb->GetRemoteVerificationTag();
		const uint64_t tt = tcb->GetTieTag();
		// A mismatch is made by adding 1. The cookie's local tag is always l + 7, so it never
		// equals B's current tag.
		const uint32_t cookieRemote = row.peerTagMatches ? r : r + 1u;
		const uint32_t cookieLocal = l + 7u;
		uint8_t cookie[StateCookie::StateCookieLength];

		// Writes a cookie by hand. The 200 is the peer's initial TSN, which the new TCB is checked
		// for below.
		StateCookie::Write(
			cookie, sizeof(cookie), cookieLocal, cookieRemote, 100u, 200u, 3000u,
			row.tieTagMatches ? tt : tt + 1u, tcb->GetNegotiatedCapabilities());
		feed(*pair.b, cookieEcho(row.localTagMatches ? l : l + 1u, cookie, sizeof(cookie)));

		const auto sent = pair.listenerB.TakeSent();
		const auto events = pair.listenerB.TakeEvents();
		const auto* now = pair.b->GetTransmissionControlBlock();

		// The possible outcomes are these. B keeps its TCB and acks to the old peer tag. B takes
		// the cookie's tags, and reports restarted when the tie tag matched. B drops the echo. Or,
		// while shutting down, B answers with a SHUTDOWN-ACK and an error.
		switch (row.expect)
		{
			case Expect::ACK_KEEPING_TCB:
			{
				ASSERT_EQ(sent.size(), 1u);
				EXPECT_EQ(firstChunkType(sent[0]), ChunkType::COOKIE_ACK);
				EXPECT_EQ(parse(sent[0])->GetVerificationTag(), r);
				EXPECT_EQ(now->GetLocalVerificationTag(), l);
				EXPECT_TRUE(events.empty());

				break;
			}

			case Expect::ACK_WITH_NEW_TCB:
			case Expect::RESTARTED:
			{
				ASSERT_EQ(sent.size(), 1u);
				EXPECT_EQ(firstChunkType(sent[0]), ChunkType::COOKIE_ACK);
				EXPECT_EQ(parse(sent[0])->GetVerificationTag(), cookieRemote);
				EXPECT_EQ(now->GetLocalVerificationTag(), cookieLocal);
				EXPECT_EQ(now->GetRemoteInitialTsn(), 200u);
				EXPECT_EQ(
					events, row.expect == Expect::RESTARTED ? std::vector<std::string>{ "restarted" }
					                                        : std::vector<std::string>{});

				break;
			}

			case Expect::DISCARDED:
			{
				EXPECT_TRUE(sent.empty());
				EXPECT_TRUE(events.empty());

				break;
			}

			case Expect::SHUTDOWN_ACK_AND_ERROR:
			{
				ASSERT_EQ(sent.size(), 1u);

				auto reply = parse(sent[0]);

				ASSERT_NE(reply, nullptr);
				EXPECT_EQ(reply->GetVerificationTag(), cookieRemote);
				ASSERT_EQ(reply->GetChunksCount(), 2u);
				EXPECT_EQ(reply->GetChunkAt(0)->GetType(), ChunkType::SHUTDOWN_ACK);
				EXPECT_EQ(reply->GetChunkAt(1)->GetType(), ChunkType::OPERATION_ERROR);
				EXPECT_EQ(
					events, std::vector<std::string>{ event("error", ErrorKind::INVALID_STATE, "received COOKIE_ECHO while shutting down") });

				break;
			}
		}

		// In every row, B ends in the state it started in.
		EXPECT_EQ(
			pair.b->GetInternalState(), row.shutdownAckSent ? State::SHUTDOWN_ACK_SENT : State::ESTABLISHED);
	}
}

// A COOKIE-ECHO accepted while shutting down is acknowledged and the shutdown
// goes on; the state stays consistent.
TEST_F(SctpAssociation, CookieEchoWhileShuttingDownKeepsTheState)
{
	for (const State shutdownState : { State::SHUTDOWN_SENT, State::SHUTDOWN_ACK_SENT })
	{
		SCOPED_TRACE(std::string(Association::StateToString(shutdownState)));

		Pair pair;

		pair.a->Connect();
		pair.Pump();

		const Bytes echo = pair.CookieEchoOfA();

		feed(*pair.b, echo);
		pair.Pump();

		// SHUTDOWN_SENT comes from B's own Shutdown. SHUTDOWN_ACK_SENT comes from A's SHUTDOWN fed
		// to B.
		if (shutdownState == State::SHUTDOWN_SENT)
		{
			pair.b->Shutdown();
		}
		else
		{
			pair.a->Shutdown();
			feed(*pair.b, pair.listenerA.TakeSent().at(0));
		}

		ASSERT_EQ(pair.b->GetInternalState(), shutdownState);
		pair.listenerB.TakeSent();
		pair.listenerB.TakeEvents();

		// The same COOKIE-ECHO again, from the network.
		feed(*pair.b, echo);

		// The repeated echo gets a COOKIE-ACK and nothing else: the state does not change, no
		// event is raised, and T2-shutdown keeps running.
		EXPECT_EQ(pair.b->GetInternalState(), shutdownState);
		EXPECT_TRUE(pair.b->GetT2ShutdownTimer()->IsRunning());
		EXPECT_TRUE(pair.listenerB.TakeEvents().empty());

		const auto sent = pair.listenerB.TakeSent();

		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(firstChunkType(sent[0]), ChunkType::COOKIE_ACK);
	}
}

TEST_F(SctpAssociation, T1InitRetransmitsThenFails)
{
	TestClock clock;
	RecordingListener listener;
	SctpOptions options = makeOptions();

	// Three retransmissions are allowed, so the fourth expiry ends the attempt.
	options.maxInitRetransmissions = 3u;

	Association association(options, &listener);

	association.Connect();
	listener.TakeEvents();

	auto* timer = association.GetT1InitTimer();
	// The timeout doubles on each expiry, to 2000 and then 4000, and the third expiry leaves it at
	// 5000 rather than 8000.
	const uint64_t timeouts[] = { 2000u, 4000u, 5000u };

	for (const uint64_t timeoutMs : timeouts)
	{
		clock.Fire(timer->GetTimer(), timer);
		association.AssertStateIsConsistent();
		EXPECT_EQ(timer->GetTimer()->GetTimeout(), timeoutMs);
	}

	EXPECT_TRUE(listener.events.empty());
	// The fourth expiry finds the retransmissions used up. The association closes and reports
	// failure.
	clock.Fire(timer->GetTimer(), timer);

	const auto sent = listener.TakeSent();

	// Four INITs in all, the first from Connect and three retransmissions, and each carries the
	// same initiate tag.
	ASSERT_EQ(sent.size(), 4u);

	for (const auto& bytes : sent)
	{
		auto init = parse(bytes);

		ASSERT_NE(init, nullptr);
		EXPECT_EQ(init->GetChunkAt(0)->GetType(), ChunkType::INIT);
		EXPECT_EQ(
			static_cast<const InitChunk*>(init->GetChunkAt(0))->GetInitiateTag(),
			association.GetLocalVerificationTag());
	}

	EXPECT_EQ(association.GetInternalState(), State::CLOSED);
	EXPECT_FALSE(timer->IsRunning());
	EXPECT_EQ(
		listener.TakeEvents(),
		std::vector<std::string>{ event("failed", ErrorKind::TOO_MANY_RETRANSMISSIONS, "no INIT_ACK chunk received") });
}

TEST_F(SctpAssociation, T1CookieExhaustionFails)
{
	TestClock clock;
	Pair pair;

	pair.a->Connect();
	pair.Pump();
	pair.listenerA.TakeEvents();

	auto* timer = pair.a->GetT1CookieTimer();

	// Four expiries of T1-cookie close A with a failure.
	for (int i { 0 }; i < 4; ++i)
	{
		clock.Fire(timer->GetTimer(), timer);
		pair.a->AssertStateIsConsistent();
	}

	// No COOKIE-ECHO is ever sent.
	EXPECT_TRUE(pair.listenerA.sent.empty());
	EXPECT_EQ(pair.a->GetInternalState(), State::CLOSED);
	EXPECT_EQ(
		pair.listenerA.TakeEvents(),
		std::vector<std::string>{ event("failed", ErrorKind::TOO_MANY_RETRANSMISSIONS, "no COOKIE_ACK chunk received") });
}

TEST_F(SctpAssociation, T2ShutdownExhaustionAborts)
{
	TestClock clock;
	Pair pair;

	pair.Connect();
	pair.listenerA.TakeEvents();
	pair.a->Shutdown();

	auto* timer = pair.a->GetT2ShutdownTimer();

	// Started at the RTO, which no sample has changed.
	EXPECT_EQ(timer->GetTimer()->GetTimeout(), 1000u);

	for (int i { 0 }; i < 4; ++i)
	{
		clock.Fire(timer->GetTimer(), timer);
		pair.a->AssertStateIsConsistent();
	}

	auto sent = pair.listenerA.TakeSent();

	// Five SHUTDOWNs: the one sent by Shutdown and one for each of the four expiries.
	ASSERT_EQ(sent.size(), 5u);

	for (const auto& bytes : sent)
	{
		EXPECT_EQ(firstChunkType(bytes), ChunkType::SHUTDOWN);
	}

	// The fifth expiry gives up and sends an ABORT with a user-initiated cause instead of another
	// SHUTDOWN.
	clock.Fire(timer->GetTimer(), timer);
	sent = pair.listenerA.TakeSent();
	ASSERT_EQ(sent.size(), 1u);

	auto abort = parse(sent[0]);

	ASSERT_NE(abort, nullptr);
	ASSERT_EQ(abort->GetChunkAt(0)->GetType(), ChunkType::ABORT);

	const auto* cause = dynamic_cast<const UserInitiatedAbortErrorCause*>(abort->GetChunkAt(0)->GetErrorCauseAt(0));

	ASSERT_NE(cause, nullptr);
	EXPECT_EQ(cause->GetUpperLayerAbortReason(), "too many retransmissions of SHUTDOWN chunk");
	EXPECT_EQ(pair.a->GetInternalState(), State::CLOSED);
	EXPECT_EQ(
		pair.listenerA.TakeEvents(),
		std::vector<std::string>{ event("closed", ErrorKind::TOO_MANY_RETRANSMISSIONS, "no SHUTDOWN_ACK chunk received") });
}

TEST_F(SctpAssociation, BrokenStateInvariantsAbort)
{
	RecordingListener listener;
	Association association(makeOptions(), &listener);

	// Starting T2 by hand while in NEW breaks an invariant that the check enforces.
	association.GetT2ShutdownTimer()->Start();

	EXPECT_DEATH(
		association.AssertStateIsConsistent(),
		"failed assertion `!this->t2ShutdownTimer->IsRunning\\(\\)`: internal state is NEW but T2 Shutdown timer is running");

	// The abort happened in a child process, so the timer here is still running and is stopped
	// again.
	association.GetT2ShutdownTimer()->Stop();
}

// Datagrams of a real exchange with bytes changed, cut or repeated: nothing
// is thrown out of ReceiveSctpData and the state stays consistent (a broken
// invariant would abort the test program).
TEST_F(SctpAssociation, MutatedDatagramsNeverThrowNorAbort)
{
	TestClock clock;
	std::vector<Bytes> corpus;

	{
		Pair pair;

		pair.a->Connect();
		// The corpus holds A's INIT, B's INIT-ACK, the COOKIE-ECHO, and an INIT with initiate tag
		// 5.
		corpus.push_back(pair.listenerA.sent.at(0));
		feed(*pair.b, pair.listenerA.TakeSent().at(0));
		corpus.push_back(pair.listenerB.sent.at(0));
		pair.Pump();
		corpus.push_back(pair.CookieEchoOfA());
		corpus.push_back(initPacket(5u));
	}

	// A fixed seed gives every run the same mutations.
	std::mt19937 random(1234u);

	for (int round { 0 }; round < 400; ++round)
	{
		Pair pair;

		// Half the rounds hit an established pair, half fresh ones.
		if (round % 2 == 1)
		{
			pair.Connect();
		}

		for (int step { 0 }; step < 8; ++step)
		{
			Bytes bytes = corpus[random() % corpus.size()];

			switch (random() % 4u)
			{
				case 0:
					// The XOR value is from 1 to 255, never 0, so the chosen byte always changes.
					bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u + random() % 255u);
					break;
				case 1:
					// The datagram is cut to any length from 0 up to its full size, so empty
					// datagrams occur too.
					bytes.resize(random() % (bytes.size() + 1u));
					break;
				case 2:
					// A tag the target knows, so that more gets past the check.
					if (const auto* tcb = pair.b->GetTransmissionControlBlock(); tcb && bytes.size() >= 8u)
					{
						// Writes B's local tag over the verification tag of the common header, at
						// offset 4, and then randomizes one byte after the 12-byte header.
						Utils::BigEndian::Write32(bytes.data(), 4, tcb->GetLocalVerificationTag());
					}
					if (bytes.size() > 12u)
					{
						bytes[12u + random() % (bytes.size() - 12u)] = static_cast<uint8_t>(random());
					}
					break;
				// The datagram is sent unchanged, which repeats a real one.
				default:
					break;
			}

			// Either side may receive it. CheckConsistency then checks both sides, and Pump
			// delivers any replies.
			Association& target = random() % 2u ? *pair.a : *pair.b;

			ASSERT_NO_THROW(target.ReceiveSctpData(bytes.data(), bytes.size()));
			pair.CheckConsistency();
			ASSERT_NO_THROW(pair.Pump());
		}
	}
}
