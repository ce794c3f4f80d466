// Two real usrsctp associations joined back to back: each one's outgoing SCTP
// packets are handed to the other's input, outside the library's own calls as
// a network would, and the library's timers run on the test clock through the
// checker's timer.

#include "rtc/transports/SctpAssociation.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>
#include <usrsctp.h>

#include "rtc/sctp/packet/Chunk.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/transports/SctpAssociationRecorder.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	using Bytes = std::vector<uint8_t>;
	using SctpState = RTC::SctpAssociation::SctpState;
	using SendResult = RTC::SctpAssociation::SendResult;

	struct Options
	{
		uint16_t os { 1024u };
		uint16_t mis { 1024u };
		size_t maxMessageSize { 262144u };
		size_t sendBufferSize { 262144u };
		bool isDataChannel { false };
	};

	// One side: its association and what it reported. The association can be
	// closed while the recorder keeps what it sent on closing.
	struct Endpoint
	{
		// The recorder is declared before the association, so it is built first and destroyed
		// last. This is why it can still take what the association sends while being destroyed.
		explicit Endpoint(const Options& options = Options())
				: association(std::make_unique<RTC::SctpAssociation>(
						&this->recorder, options.os, options.mis, options.maxMessageSize,
						options.sendBufferSize, options.isDataChannel))
		{
		}

		RTC::SctpAssociation* operator->() const { return this->association.get(); }

		// Destroys only the association. Its recorder keeps the packets queued during shutdown,
		// and Deliver skips packets aimed at a side whose association is null.
		void Close() { this->association.reset(); }

		SctpAssociationRecorder recorder;
		std::unique_ptr<RTC::SctpAssociation> association;
	};

	// Defaults give an ordered, fully reliable stream: no lifetime limit and no retransmit limit.
	RTC::SctpStreamParameters stream(
		uint16_t streamId, bool ordered = true, uint16_t maxPacketLifeTime = 0u,
		uint16_t maxRetransmits = 0u)
	{
		RTC::SctpStreamParameters parameters;

		parameters.streamId = streamId;
		parameters.ordered = ordered;
		parameters.maxPacketLifeTime = maxPacketLifeTime;
		parameters.maxRetransmits = maxRetransmits;

		return parameters;
	}

	// Fills a message whose bytes are hard to mistake for shifted copies of each other. For
	// example, byte 0 is seed, byte 1 is seed+7, and byte 256 is seed+1, because 256*7 wraps to 0
	// in 8 bits and i>>8 adds 1. So parts moved by a multiple of 256 still differ.
	Bytes pattern(size_t len, uint8_t seed)
	{
		Bytes bytes(len);

		for (size_t i { 0u }; i < len; ++i)
		{
			bytes[i] = static_cast<uint8_t>(seed + i * 7u + (i >> 8));
		}

		return bytes;
	}

	struct DataChunkInfo
	{
		uint16_t streamId;
		bool unordered;
	};

	// The DATA chunks of an SCTP packet, read with the built-in packet model.
	std::vector<DataChunkInfo> dataChunksOf(const Bytes& packet)
	{
		std::vector<DataChunkInfo> chunks;
		const std::unique_ptr<RTC::SCTP::Packet> parsed(
			RTC::SCTP::Packet::Parse(packet.data(), packet.size()));

		if (!parsed)
		{
			return chunks;
		}

		for (auto it = parsed->ChunksBegin(); it != parsed->ChunksEnd(); ++it)
		{
			if ((*it)->GetType() != RTC::SCTP::Chunk::ChunkType::DATA)
			{
				continue;
			}

			// The type check above makes this downcast match the chunk's real type.
			const auto* data = static_cast<const RTC::SCTP::DataChunk*>(*it);

			// GetU is the DATA chunk's unordered bit. Tests compare it with the stream's ordered
			// setting.
			chunks.push_back({ data->GetStreamId(), data->GetU() });
		}

		return chunks;
	}

	bool hasChunk(const Bytes& packet, RTC::SCTP::Chunk::ChunkType type)
	{
		const std::unique_ptr<RTC::SCTP::Packet> parsed(
			RTC::SCTP::Packet::Parse(packet.data(), packet.size()));

		if (!parsed)
		{
			return false;
		}

		return std::any_of(
			parsed->ChunksBegin(), parsed->ChunksEnd(),
			[type](const auto* chunk) { return chunk->GetType() == type; });
	}

	bool hasLine(const std::vector<std::string>& lines, const std::string& line)
	{
		return std::find(lines.begin(), lines.end(), line) != lines.end();
	}

	// rfind(prefix, 0) only looks for a match starting at position 0, so it tests "starts with".
	bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
	{
		return std::any_of(
			lines.begin(), lines.end(),
			[&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
	}

	// A synthetic notification of the library, in a buffer aligned for its
	// structures.
	struct Notification
	{
		// Zeroed and 8-byte aligned so the library's notification structures can be overlaid on
		// it. Fields a builder leaves unset read as 0.
		alignas(8) uint8_t bytes[128] {};
		size_t len { 0u };

		union sctp_notification* Get()
		{
			return reinterpret_cast<union sctp_notification*>(this->bytes);
		}

		// Builds an association-change notification. Any info bytes are placed right after the
		// structure, and both the length field and len count them.
		static Notification AssocChange(uint16_t state, uint16_t outbound, const Bytes& info = {})
		{
			Notification notification;
			auto& change = notification.Get()->sn_assoc_change;

			notification.len = sizeof(struct sctp_assoc_change) + info.size();
			change.sac_type = SCTP_ASSOC_CHANGE;
			change.sac_length = static_cast<uint32_t>(notification.len);
			change.sac_state = state;
			change.sac_outbound_streams = outbound;
			change.sac_inbound_streams = 1024u;
			std::copy(info.begin(), info.end(), notification.bytes + sizeof(struct sctp_assoc_change));

			return notification;
		}

		// Sets only the common header. Tests use it for events whose other fields are not read, or
		// for an unknown type.
		static Notification Header(uint16_t type, size_t len)
		{
			Notification notification;

			notification.len = len;
			notification.Get()->sn_header.sn_type = type;
			notification.Get()->sn_header.sn_length = static_cast<uint32_t>(len);

			return notification;
		}

		static Notification StreamChange(uint16_t flags, uint16_t outbound)
		{
			Notification notification =
				Header(SCTP_STREAM_CHANGE_EVENT, sizeof(struct sctp_stream_change_event));
			auto& change = notification.Get()->sn_strchange_event;

			change.strchange_flags = flags;
			change.strchange_outstrms = outbound;
			change.strchange_instrms = 1024u;

			return notification;
		}
	};

	class TransportSctpAssociation : public LoopTest
	{
	protected:
		// Drops the packet travelling from `fromA` side when it returns true.
		using DropFilter = std::function<bool(const Bytes& packet, bool fromA)>;

		// The usrsctp globals are set up before the checker that drives their timers. TearDown
		// undoes both in the reverse order.
		void SetUp() override
		{
			LoopTest::SetUp();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();
		}

		void TearDown() override
		{
			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
			LoopTest::TearDown();
		}

		// Hands over the queued packets both ways until neither side has any.
		void Pump(Endpoint& a, Endpoint& b)
		{
			// Loops because delivering one side's packets usually makes the other side answer. It
			// stops only once both queues are empty at the same time.
			while (!a.recorder.sent.empty() || !b.recorder.sent.empty())
			{
				Deliver(a, b, /*fromA*/ true);
				Deliver(b, a, /*fromA*/ false);
			}
		}

		// Pumps and lets the library's timers run, one checker tick at a time,
		// until done() holds or `maxMs` of test time passed.
		bool
		RunUntil(Endpoint& a, Endpoint& b, const std::function<bool()>& done, uint64_t maxMs = 60000u)
		{
			auto* checker = DepUsrSCTP::GetChecker();

			// Each pass pumps, checks done(), then fires the checker's timer once on the test
			// clock. Test time advances by the checker interval, so the loop gives up after
			// passing maxMs.
			for (uint64_t passedMs { 0u }; passedMs <= maxMs; passedMs += DepUsrSCTP::Checker::IntervalMs)
			{
				Pump(a, b);

				if (done())
				{
					return true;
				}

				this->clock.Fire(checker->GetTimer(), checker);
			}

			return false;
		}

		// Both transports connected and a data producer on `a`: both sides
		// connect (the INIT of `a` makes `b` connect too).
		void Connect(Endpoint& a, Endpoint& b)
		{
			// Both conditions for connecting are met on `a`. `b` has only its transport connected
			// and starts once `a`'s INIT reaches it.
			a->TransportConnected();
			b->TransportConnected();
			a->HandleDataProducer();

			ASSERT_TRUE(RunUntil(
				a, b,
				[&] {
					return a->GetState() == SctpState::CONNECTED && b->GetState() == SctpState::CONNECTED;
				}));
		}

		TestClock clock;
		// Empty by default, so every packet is delivered.
		DropFilter drop;
		// Keeps every packet `a` sent, including dropped ones. Tests scan it from an index taken
		// before a send to count DATA chunks or find FORWARD_TSN.
		std::vector<Bytes> sentByA;

	private:
		void Deliver(Endpoint& from, Endpoint& to, bool isA)
		{
			while (!from.recorder.sent.empty())
			{
				// The packet is moved out before pop_front, because the deque slot stops existing
				// after the pop.
				const Bytes packet = std::move(from.recorder.sent.front());

				from.recorder.sent.pop_front();

				if (isA)
				{
					this->sentByA.push_back(packet);
				}

				// Dropped packets and packets for a closed side are discarded, but stay recorded
				// in sentByA when they came from `a`.
				if ((this->drop && this->drop(packet, isA)) || !to.association)
				{
					continue;
				}

				to->ProcessSctpData(packet.data(), packet.size());
			}
		}
	};
} // namespace

TEST_F(TransportSctpAssociation, ConnectsOnceTheTransportIsConnectedAndDataIsExpected)
{
	enum class Step
	{
		TRANSPORT_CONNECTED,
		TRANSPORT_DISCONNECTED,
		DATA_PRODUCER,
		DATA_CONSUMER,
		RECEIVED_DATA
	};

	// Per the table, connecting needs the transport connected and also a producer, a consumer or
	// received data. A disconnect after connecting undoes the transport condition.
	const struct
	{
		std::vector<Step> steps;
		bool connecting;
	} cases[] = {
		{ {}, false },
		{ { Step::TRANSPORT_CONNECTED }, false },
		{ { Step::DATA_PRODUCER }, false },
		{ { Step::DATA_CONSUMER, Step::RECEIVED_DATA }, false },
		{ { Step::TRANSPORT_CONNECTED, Step::DATA_PRODUCER }, true },
		{ { Step::DATA_CONSUMER, Step::TRANSPORT_CONNECTED }, true },
		{ { Step::TRANSPORT_CONNECTED, Step::RECEIVED_DATA }, true },
		{ { Step::TRANSPORT_CONNECTED, Step::TRANSPORT_DISCONNECTED, Step::DATA_PRODUCER }, false },
	};
	// Not an SCTP packet: the library drops it.
	const Bytes junk(16u, 0u);

	for (size_t i { 0u }; i < std::size(cases); ++i)
	{
		SCOPED_TRACE(i);

		Endpoint endpoint;

		for (const Step step : cases[i].steps)
		{
			switch (step)
			{
				case Step::TRANSPORT_CONNECTED:
					endpoint->TransportConnected();
					break;
				case Step::TRANSPORT_DISCONNECTED:
					endpoint->TransportDisconnected();
					break;
				case Step::DATA_PRODUCER:
					endpoint->HandleDataProducer();
					break;
				case Step::DATA_CONSUMER:
					endpoint->HandleDataConsumer(stream(1u));
					break;
				case Step::RECEIVED_DATA:
					endpoint->ProcessSctpData(junk.data(), junk.size());
					break;
			}
		}

		// Looks through the packets still queued, without taking them, for one holding an INIT
		// chunk.
		const auto sentInit = [&endpoint]
		{
			return std::any_of(
				endpoint.recorder.sent.begin(), endpoint.recorder.sent.end(),
				[](const Bytes& packet) { return hasChunk(packet, RTC::SCTP::Chunk::ChunkType::INIT); });
		};

		EXPECT_EQ(endpoint->GetState(), cases[i].connecting ? SctpState::CONNECTING : SctpState::NEW);
		EXPECT_EQ(endpoint.recorder.TakeEvents().size(), cases[i].connecting ? 1u : 0u);
		EXPECT_EQ(sentInit(), cases[i].connecting);

		// Only the first call that finds every condition met connects.
		endpoint->HandleDataProducer();
		endpoint->TransportConnected();

		EXPECT_EQ(endpoint->GetState(), SctpState::CONNECTING);
		// A case that was already connecting reports nothing more. Every other case reports its
		// one "connecting" now.
		EXPECT_EQ(endpoint.recorder.TakeEvents().size(), cases[i].connecting ? 0u : 1u);
		EXPECT_TRUE(sentInit());
	}
}

TEST_F(TransportSctpAssociation, ConnectsBothWaysAndClosesWhenThePeerGoes)
{
	Endpoint a({ .isDataChannel = true });
	Endpoint b;

	Connect(a, b);

	EXPECT_EQ(a.recorder.TakeEvents(), (std::vector<std::string> { "connecting", "connected" }));
	EXPECT_EQ(b.recorder.TakeEvents(), (std::vector<std::string> { "connecting", "connected" }));
	// Matches the default number of outgoing streams the association was created with.
	EXPECT_EQ(a->GetOutgoingStreams(), 1024u);

	flatbuffers::FlatBufferBuilder builder;

	// FillBuffer writes the association's parameters into the builder. GetRoot then reads them
	// back for the checks below.
	builder.Finish(a->FillBuffer(builder));

	const auto* dump =
		flatbuffers::GetRoot<FBS::SctpParameters::SctpParameters>(builder.GetBufferPointer());

	EXPECT_EQ(dump->port(), 5000u);
	EXPECT_EQ(dump->OS(), 1024u);
	EXPECT_EQ(dump->MIS(), 1024u);
	EXPECT_EQ(dump->maxMessageSize(), 262144u);
	EXPECT_EQ(dump->sendBufferSize(), 262144u);
	EXPECT_EQ(dump->sctpBufferedAmount(), 0u);
	EXPECT_TRUE(dump->isDataChannel());

	// Closing aborts the association: the peer sees it lost. Nothing the
	// library reports while closing finds the closed association.
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	b.Close();
	// Delivers `b`'s abort to `a`. Anything `a` answers is dropped, because `b` has no association
	// left.
	Pump(a, b);

	EXPECT_EQ(log.sink.lines, std::vector<std::string> {});

	EXPECT_EQ(a->GetState(), SctpState::CLOSED);
	EXPECT_EQ(a.recorder.TakeEvents(), std::vector<std::string> { "closed" });
}

TEST_F(TransportSctpAssociation, MessagesOfEverySizeAndDeliveryMode)
{
	// Room for a message of the largest size besides what is not acknowledged yet.
	Endpoint a({ .sendBufferSize = 1048576u });
	Endpoint b;

	Connect(a, b);

	const struct
	{
		RTC::SctpStreamParameters parameters;
		size_t len;
		uint32_t ppid;
	} cases[] = {
		{ stream(1u), 10u, 51u },
		// Several DATA chunks, which the library puts back together.
		{ stream(2u), 5000u, 53u },
		// Beyond the library's partial delivery point: handed over in parts
		// and put together here.
		{ stream(3u), 200000u, 53u },
		{ stream(4u, /*ordered*/ false), 3000u, 53u },
		{ stream(5u, false, 0u, /*maxRetransmits*/ 2u), 3000u, 51u },
		{ stream(6u, false, /*maxPacketLifeTime*/ 100u), 3000u, 51u },
		{ stream(7u), 262144u, 53u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.parameters.streamId);

		const Bytes message = pattern(c.len, static_cast<uint8_t>(c.parameters.streamId));
		bool sent { false };
		const size_t sentBefore = this->sentByA.size();
		const size_t received = b.recorder.messages.size();

		// The callback sets `sent` only when the send succeeded and the buffer was not full.
		const auto result = a->SendSctpMessage(
			c.parameters, message.data(), message.size(), c.ppid,
			new std::function<void(bool, bool)>([&](bool ok, bool full) { sent = ok && !full; }));

		EXPECT_EQ(result, SendResult::SENT);
		EXPECT_TRUE(sent);
		// Runs until `b` has one more message than before, so an extra or split delivery fails the
		// next check.
		ASSERT_TRUE(RunUntil(a, b, [&] { return b.recorder.messages.size() > received; }));
		ASSERT_EQ(b.recorder.messages.size(), received + 1u);

		const auto& got = b.recorder.messages.back();

		EXPECT_EQ(got.streamId, c.parameters.streamId);
		EXPECT_EQ(got.ppid, c.ppid);
		// Compares the whole payload. For the 200000-byte case this also proves the parts were
		// joined in order.
		EXPECT_TRUE(got.data == message);

		// Every DATA chunk of the message carries the ordering of its stream.
		size_t chunks { 0u };

		for (size_t i { sentBefore }; i < this->sentByA.size(); ++i)
		{
			for (const auto& chunk : dataChunksOf(this->sentByA[i]))
			{
				EXPECT_EQ(chunk.streamId, c.parameters.streamId);
				EXPECT_EQ(chunk.unordered, !c.parameters.ordered);
				++chunks;
			}
		}

		// A ceiling division: each DATA chunk carries no more than PathMtu bytes, so a message
		// needs at least this many chunks. For the 10-byte case the bound is 1.
		EXPECT_GE(chunks, (c.len + RTC::SctpAssociation::PathMtu - 1u) / RTC::SctpAssociation::PathMtu);
	}

	// And the other way.
	const Bytes answer = pattern(70000u, 9u);

	EXPECT_EQ(b->SendSctpMessage(stream(1u), answer.data(), answer.size(), 51u), SendResult::SENT);
	ASSERT_TRUE(RunUntil(a, b, [&] { return !a.recorder.messages.empty(); }));
	EXPECT_TRUE(a.recorder.messages.back().data == answer);
	EXPECT_EQ(a.recorder.messages.back().streamId, 1u);
}

// The library times retransmissions on its own wall clock, which the test
// clock does not move: losses here are repaired by fast retransmission, which
// the peer's reports of later messages bring about.
TEST_F(TransportSctpAssociation, PartiallyReliableMessagesAreAbandonedAfterTheirLimit)
{
	Endpoint a;
	Endpoint b;

	Connect(a, b);

	const struct
	{
		RTC::SctpStreamParameters parameters;
		size_t lostTransmissions;
		bool delivered;
	} cases[] = {
		// Reliable: sent again until it arrives.
		{ stream(5u), 1u, true },
		{ stream(6u, /*ordered*/ false), 1u, true },
		// One retransmission at most: both transmissions lost, then abandoned.
		{ stream(7u, false, 0u, /*maxRetransmits*/ 1u), 2u, false },
		// Two retransmissions at most: the second one arrives.
		{ stream(8u, false, 0u, /*maxRetransmits*/ 2u), 2u, true },
	};

	for (const auto& c : cases)
	{
		const uint16_t streamId = c.parameters.streamId;

		SCOPED_TRACE(streamId);

		size_t transmissions { 0u };

		// Drops `a`'s packets that carry a DATA chunk of the tested stream, until
		// lostTransmissions of them have been dropped. Packets from `b` always pass.
		this->drop = [&](const Bytes& packet, bool fromA)
		{
			if (!fromA)
			{
				return false;
			}

			const auto chunks = dataChunksOf(packet);
			const bool carries = std::any_of(
				chunks.begin(), chunks.end(),
				[&](const DataChunkInfo& chunk) { return chunk.streamId == streamId; });

			// The && short-circuit counts only packets that carry the stream. Worked case with
			// maxRetransmits 1 and 2 losses: transmission 1 and retransmission 2 are dropped, then
			// the message is abandoned, so the count is 2. With maxRetransmits 2, transmission 3
			// passes, so the count is 3.
			return carries && ++transmissions <= c.lostTransmissions;
		};

		const Bytes message = pattern(100u, static_cast<uint8_t>(streamId));
		const size_t sentBefore = this->sentByA.size();

		b.recorder.messages.clear();

		ASSERT_EQ(
			a->SendSctpMessage(c.parameters, message.data(), message.size(), 51u), SendResult::SENT);

		// Later messages on another stream, one packet each: the peer reports
		// the gap with each of them.
		constexpr size_t Later { 12u };

		for (size_t i { 0u }; i < Later; ++i)
		{
			// Each later message is pumped at once, so `b` acknowledges them one by one and
			// reports the gap each time.
			ASSERT_EQ(a->SendSctpMessage(stream(1u), message.data(), 10u, 51u), SendResult::SENT);
			Pump(a, b);
		}

		// Waits at most 1000 ms of test time. The later messages alone reach Later, so delivery of
		// the tested message is judged separately below.
		ASSERT_TRUE(RunUntil(
			a, b, [&] { return b.recorder.messages.size() >= Later; }, 1000u));

		const bool delivered = std::any_of(
			b.recorder.messages.begin(), b.recorder.messages.end(),
			[&](const auto& got) { return got.streamId == streamId && got.data == message; });
		const bool forwardTsn = std::any_of(
			this->sentByA.begin() + static_cast<ptrdiff_t>(sentBefore), this->sentByA.end(),
			[](const Bytes& packet)
			{ return hasChunk(packet, RTC::SCTP::Chunk::ChunkType::FORWARD_TSN); });

		EXPECT_EQ(delivered, c.delivered);
		EXPECT_EQ(transmissions, c.lostTransmissions + (c.delivered ? 1u : 0u));
		// The peer is told to skip what was abandoned.
		EXPECT_EQ(forwardTsn, !c.delivered);
		// Losing or abandoning messages must not break the association.
		EXPECT_EQ(a->GetState(), SctpState::CONNECTED);

		this->drop = nullptr;
	}
}

TEST_F(TransportSctpAssociation, ClosingADataChannelResetsTheStreamAtThePeer)
{
	Endpoint a({ .isDataChannel = true });
	Endpoint b({ .isDataChannel = true });

	Connect(a, b);

	const Bytes message = pattern(10u, 1u);

	ASSERT_EQ(a->SendSctpMessage(stream(3u), message.data(), message.size(), 51u), SendResult::SENT);
	ASSERT_TRUE(RunUntil(a, b, [&] { return !b.recorder.messages.empty(); }));

	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

	a->DataConsumerClosed(stream(3u));
	// The predicate never holds, so this simply lets 1000 ms of test time pass. The ignored return
	// value is always false.
	RunUntil(
		a, b, [] { return false; }, 1000u);

	const auto& lines = log.sink.lines;

	// a resets its outgoing stream; b hears of its incoming stream reset and
	// closes its own side of the channel, which a hears of in turn.
	const auto resetsSent = std::count(
		lines.begin(), lines.end(),
		"DRTC::SctpAssociation::ResetSctpStream() | SCTP_RESET_STREAMS sent [streamId:3]");

	// At least `a`'s reset of stream 3 and `b`'s answering reset of its own outgoing stream 3.
	EXPECT_GE(resetsSent, 2);
	// Each side logs one incoming reset of stream 3, one from each direction, so both lines are
	// identical.
	EXPECT_EQ(
		std::count(
			lines.begin(), lines.end(),
			"DRTC::SctpAssociation::OnStreamReset() | SCTP stream reset event [flags:1, i|o:true|false, "
			"num streams:1, stream ids:3]"),
		2);
	EXPECT_EQ(a->GetState(), SctpState::CONNECTED);
	EXPECT_EQ(b->GetState(), SctpState::CONNECTED);
}

TEST_F(TransportSctpAssociation, ClosingOnPlainSctpResetsWithoutAnAnswer)
{
	Endpoint a;
	Endpoint b;

	Connect(a, b);

	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

	// A closed data producer: a no longer reads the stream.
	a->DataProducerClosed(stream(4u));
	RunUntil(
		a, b, [] { return false; }, 1000u);

	const auto& lines = log.sink.lines;

	// Only `a` resets. `b` is plain SCTP and does not answer with a reset of its own.
	EXPECT_EQ(
		std::count(
			lines.begin(), lines.end(),
			"DRTC::SctpAssociation::ResetSctpStream() | SCTP_RESET_STREAMS sent [streamId:4]"),
		1);
	EXPECT_TRUE(
		hasLineStartingWith(lines, "DRTC::SctpAssociation::OnStreamReset() | SCTP stream reset event"));

	// An outgoing stream that does not exist is not reset.
	log.sink.lines.clear();
	// Stream ids run from 0 to 1023 with 1024 outgoing streams, so 1024 names no existing stream.
	a->DataConsumerClosed(stream(1024u));

	EXPECT_TRUE(log.sink.lines.empty());
}

TEST_F(TransportSctpAssociation, BufferedAmountRisesWithABurstAndFallsAsThePeerAcknowledges)
{
	Endpoint a;
	Endpoint b;

	Connect(a, b);

	constexpr size_t Messages { 20u };
	constexpr size_t Len { 10000u };
	const Bytes message = pattern(Len, 3u);

	// Drops reports from connecting, so the peak below comes from this burst only.
	a.recorder.bufferedAmounts.clear();

	// No pumping between sends, so nothing is acknowledged and the buffered amount only grows.
	for (size_t i { 0u }; i < Messages; ++i)
	{
		ASSERT_EQ(
			a->SendSctpMessage(stream(1u), message.data(), message.size(), 53u), SendResult::SENT);
	}

	const auto peak =
		*std::max_element(a.recorder.bufferedAmounts.begin(), a.recorder.bufferedAmounts.end());

	// Bounds traced: 10000*18 = 180000 and 10000*20 + 10000 = 210000 bytes.
	EXPECT_GE(peak, Len * (Messages - 2u));
	EXPECT_LE(peak, Len * Messages + 10000u);

	ASSERT_TRUE(RunUntil(
		a, b,
		[&] { return b.recorder.messages.size() == Messages && a->GetSctpBufferedAmount() == 0u; }));

	// The last report follows the acknowledgement that emptied the buffer.
	EXPECT_EQ(a.recorder.bufferedAmounts.back(), 0u);
}

TEST_F(TransportSctpAssociation, FullSendBufferIsReportedWithoutAWarning)
{
	Endpoint a({ .sendBufferSize = 16384u });
	Endpoint b;

	Connect(a, b);

	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);
	const Bytes message = pattern(4000u, 5u);
	SendResult result { SendResult::SENT };
	bool sentFlag { true };
	bool fullFlag { false };
	size_t sent { 0u };

	// Nothing is acknowledged meanwhile: the buffer fills up.
	while (result == SendResult::SENT && sent < 100u)
	{
		result = a->SendSctpMessage(
			stream(1u), message.data(), message.size(), 51u,
			new std::function<void(bool, bool)>(
				[&](bool ok, bool full)
				{
					sentFlag = ok;
					fullFlag = full;
				}));
		// Counts only accepted messages, so the later wait expects exactly that many at `b`.
		sent += result == SendResult::SENT ? 1u : 0u;
	}

	EXPECT_EQ(result, SendResult::SEND_BUFFER_FULL);
	// The failing send still calls its callback, with ok false and full true.
	EXPECT_FALSE(sentFlag);
	EXPECT_TRUE(fullFlag);
	EXPECT_TRUE(log.sink.lines.empty());

	// Once the peer acknowledged, there is room again.
	ASSERT_TRUE(RunUntil(a, b, [&] { return b.recorder.messages.size() == sent; }));
	EXPECT_EQ(a->SendSctpMessage(stream(1u), message.data(), message.size(), 51u), SendResult::SENT);
}

TEST_F(TransportSctpAssociation, OversizedMessageIsDiscardedWhole)
{
	// `a` may send 200000 bytes, but `b` accepts at most 65536 per message.
	Endpoint a({ .maxMessageSize = 524288u, .sendBufferSize = 524288u });
	Endpoint b({ .maxMessageSize = 65536u });

	Connect(a, b);

	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);
	const Bytes big = pattern(200000u, 1u);
	const Bytes small = pattern(1000u, 2u);

	ASSERT_EQ(a->SendSctpMessage(stream(1u), big.data(), big.size(), 53u), SendResult::SENT);
	ASSERT_EQ(a->SendSctpMessage(stream(1u), small.data(), small.size(), 51u), SendResult::SENT);
	ASSERT_TRUE(RunUntil(a, b, [&] { return !b.recorder.messages.empty(); }));
	// Lets more time pass so that any late part of the big message would show up as a second
	// message.
	RunUntil(
		a, b, [] { return false; }, 1000u);

	ASSERT_EQ(b.recorder.messages.size(), 1u);
	EXPECT_TRUE(b.recorder.messages[0].data == small);
	EXPECT_TRUE(hasLineStartingWith(
		log.sink.lines, "WRTC::SctpAssociation::OnUsrSctpReceiveSctpData() | ongoing received message "
										"exceeds max allowed message size"));
}

TEST_F(TransportSctpAssociation, ReassemblyOfMessageParts)
{
	// MSG_EOR marks a part as the last one of its message.
	constexpr int Eor { MSG_EOR };

	struct Part
	{
		uint16_t streamId;
		uint16_t ssn;
		uint32_t ppid;
		bool eor;
		std::string data;
	};

	struct Delivered
	{
		uint16_t streamId;
		uint32_t ppid;
		std::string data;

		// Defaulted equality lets EXPECT_EQ compare whole vectors of results.
		bool operator==(const Delivered&) const = default;
	};

	const struct
	{
		const char* name;
		std::vector<Part> parts;
		std::vector<Delivered> delivered;
		size_t warnings;
	} cases[] = {
		{ "whole", { { 1u, 0u, 51u, true, "abc" } }, { { 1u, 51u, "abc" } }, 0u },
		{ "three parts, ids of the last",
			{ { 1u, 4u, 51u, false, "ab" }, { 1u, 4u, 51u, false, "cd" }, { 2u, 4u, 53u, true, "e" } },
			{ { 2u, 53u, "abcde" } },
			0u },
		{ "another SSN drops the parts before it",
			{ { 1u, 4u, 51u, false, "ab" }, { 1u, 5u, 51u, true, "cd" } },
			{ { 1u, 51u, "cd" } },
			1u },
		{ "data channel control", { { 1u, 0u, 50u, true, "x" } }, {}, 1u },
		{ "too large as a whole", { { 1u, 0u, 51u, true, "0123456789A" } }, {}, 1u },
		// The message grows past the limit: nothing of it is delivered, not
		// even its tail, and the next message is whole.
		{ "too large in parts",
			{ { 1u, 7u, 51u, false, "012345" },
				{ 1u, 7u, 51u, false, "678901" },
				{ 1u, 7u, 51u, false, "23" },
				{ 1u, 7u, 51u, true, "4" },
				{ 1u, 8u, 51u, true, "next" } },
			{ { 1u, 51u, "next" } },
			1u },
		// The rest of the oversized message never comes: the next message ends
		// the discarding.
		{ "too large, then another message",
			{ { 1u, 7u, 51u, false, "012345" },
				{ 1u, 7u, 51u, false, "678901" },
				{ 1u, 8u, 51u, false, "ne" },
				{ 1u, 8u, 51u, true, "xt" } },
			{ { 1u, 51u, "next" } },
			1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A 10-byte limit makes the oversized cases small. For example, "012345" plus "678901" is
		// 12 bytes, above 10.
		Endpoint endpoint({ .maxMessageSize = 10u });
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

		for (const auto& part : c.parts)
		{
			// Parts are fed straight to the receive handler, bypassing the library, so each case
			// sets stream, SSN, PPID and end flag directly.
			endpoint->OnUsrSctpReceiveSctpData(
				part.streamId, part.ssn, part.ppid, part.eor ? Eor : 0,
				reinterpret_cast<const uint8_t*>(part.data.data()), part.data.size());
		}

		std::vector<Delivered> delivered;

		for (const auto& message : endpoint.recorder.messages)
		{
			delivered.push_back(
				{ message.streamId, message.ppid, std::string(message.data.begin(), message.data.end()) });
		}

		EXPECT_EQ(delivered, c.delivered);
		// Exactly one warning per faulty message, even when it arrives in several parts.
		EXPECT_EQ(log.sink.lines.size(), c.warnings);
	}
}

TEST_F(TransportSctpAssociation, AssociationChangesMoveTheStateOnce)
{
	Endpoint endpoint;

	const struct
	{
		Notification notification;
		std::vector<std::string> events;
		SctpState state;
	} steps[] = {
		{ Notification::AssocChange(SCTP_COMM_UP, 1024u), { "connected" }, SctpState::CONNECTED },
		{ Notification::AssocChange(SCTP_COMM_UP, 1024u), {}, SctpState::CONNECTED },
		{ Notification::AssocChange(SCTP_RESTART, 1024u), {}, SctpState::CONNECTED },
		{ Notification::AssocChange(SCTP_COMM_LOST, 1024u), { "closed" }, SctpState::CLOSED },
		{ Notification::Header(SCTP_SHUTDOWN_EVENT, sizeof(struct sctp_shutdown_event)),
			{},
			SctpState::CLOSED },
		{ Notification::AssocChange(SCTP_RESTART, 1024u), { "connected" }, SctpState::CONNECTED },
		{ Notification::AssocChange(SCTP_SHUTDOWN_COMP, 1024u), { "closed" }, SctpState::CLOSED },
		{ Notification::AssocChange(SCTP_CANT_STR_ASSOC, 1024u), { "failed" }, SctpState::FAILED },
		{ Notification::AssocChange(SCTP_CANT_STR_ASSOC, 1024u), {}, SctpState::FAILED },
		{ Notification::Header(SCTP_SHUTDOWN_EVENT, sizeof(struct sctp_shutdown_event)),
			{ "closed" },
			SctpState::CLOSED },
	};

	for (size_t i { 0u }; i < std::size(steps); ++i)
	{
		SCOPED_TRACE(i);

		// A copy, because Get() is non-const and the table is const.
		auto notification = steps[i].notification;

		endpoint->OnUsrSctpReceiveSctpNotification(notification.Get(), notification.len);

		EXPECT_EQ(endpoint.recorder.TakeEvents(), steps[i].events);
		EXPECT_EQ(endpoint->GetState(), steps[i].state);
	}

	// A notification whose own length disagrees is ignored, and so is one too
	// short for its type's fields.
	auto up = Notification::AssocChange(SCTP_COMM_UP, 1024u);

	// The passed length is 4 bytes more than the notification's own sn_length, so it is ignored.
	endpoint->OnUsrSctpReceiveSctpNotification(up.Get(), up.len + 4u);

	EXPECT_EQ(endpoint->GetState(), SctpState::CLOSED);

	// Length and size now agree at 8 bytes, but that is shorter than an association-change
	// structure.
	up.Get()->sn_header.sn_length = 8u;
	endpoint->OnUsrSctpReceiveSctpNotification(up.Get(), 8u);

	EXPECT_EQ(endpoint->GetState(), SctpState::CLOSED);
}

TEST_F(TransportSctpAssociation, NotificationLines)
{
	Endpoint endpoint;
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

	auto lost = Notification::AssocChange(SCTP_COMM_LOST, 1024u, { 0x01u, 0xabu });
	// Type 0x0099 appears in the log in decimal, as 153.
	auto unknown = Notification::Header(0x0099u, 8u);

	endpoint->OnUsrSctpReceiveSctpNotification(lost.Get(), lost.len);
	endpoint->OnUsrSctpReceiveSctpNotification(unknown.Get(), unknown.len);

	EXPECT_TRUE(hasLine(
		log.sink.lines,
		"DRTC::SctpAssociation::OnAssociationChange() | SCTP communication lost [info: 0x01 0xab]"));
	EXPECT_TRUE(hasLine(
		log.sink.lines, "WRTC::SctpAssociation::OnUsrSctpReceiveSctpNotification() | unhandled SCTP "
										"event received [type:153]"));
}

TEST_F(TransportSctpAssociation, StreamChangesFollowTheLibrary)
{
	const struct
	{
		uint16_t flags;
		uint16_t os;
	} cases[] = {
		{ 0u, 1056u },
		{ SCTP_STREAM_CHANGE_DENIED, 1024u },
		{ SCTP_STREAM_CHANGE_DENIED | SCTP_STREAM_CHANGE_FAILED, 1024u },
		{ SCTP_STREAM_CHANGE_FAILED, 1024u },
		{ 0x0001u, 1056u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.flags);

		Endpoint endpoint;
		auto change = Notification::StreamChange(c.flags, 1056u);

		endpoint->OnUsrSctpReceiveSctpNotification(change.Get(), change.len);

		EXPECT_EQ(endpoint->GetOutgoingStreams(), c.os);
	}
}

TEST_F(TransportSctpAssociation, StreamsWantedBeforeConnectingAreAddedOnceUp)
{
	Endpoint a;
	// The peer accepts more incoming streams than it starts with.
	Endpoint b({ .mis = 2048u });
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

	// Without `b` connecting, `a` only moves to connecting, so the stream increase must wait.
	a->TransportConnected();
	// Within the streams there are: nothing to ask for.
	a->HandleDataConsumer(stream(1023u));

	EXPECT_FALSE(hasLineStartingWith(log.sink.lines, "DRTC::SctpAssociation::AddOutgoingStreams()"));

	log.sink.lines.clear();
	a->HandleDataConsumer(stream(1024u));
	// Already asked for.
	a->HandleDataConsumer(stream(1025u));

	EXPECT_EQ(
		std::count(
			log.sink.lines.begin(), log.sink.lines.end(),
			"DRTC::SctpAssociation::AddOutgoingStreams() | SCTP not connected, deferring OS increase"),
		1);

	b->TransportConnected();

	ASSERT_TRUE(RunUntil(a, b, [&] { return a->GetOutgoingStreams() == 1056u; }));
	// 1056 - 1024 = 32 streams added at once, although stream 1025 needs only 1026 streams.
	EXPECT_TRUE(hasLine(
		log.sink.lines, "DRTC::SctpAssociation::AddOutgoingStreams() | adding 32 outgoing streams"));

	const Bytes message = pattern(10u, 1u);

	// Stream 1055 is the last of the 1056 streams, so it exists only after the increase.
	ASSERT_EQ(
		a->SendSctpMessage(stream(1055u), message.data(), message.size(), 51u), SendResult::SENT);
	ASSERT_TRUE(RunUntil(a, b, [&] { return !b.recorder.messages.empty(); }));
	EXPECT_EQ(b.recorder.messages[0].streamId, 1055u);
}

TEST_F(TransportSctpAssociation, OutgoingStreamsStopAtTheMaximum)
{
	const struct
	{
		uint16_t os;
		const char* line;
	} cases[] = {
		{ 65520u, "DRTC::SctpAssociation::AddOutgoingStreams() | adding 15 outgoing streams" },
		{ 65534u, "DRTC::SctpAssociation::AddOutgoingStreams() | adding 1 outgoing streams" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.os);

		Endpoint endpoint({ .os = c.os });
		// COMM_UP moves the association to connected, so the increase is asked for at once instead
		// of deferred.
		auto up = Notification::AssocChange(SCTP_COMM_UP, c.os);

		endpoint->OnUsrSctpReceiveSctpNotification(up.Get(), up.len);

		CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

		endpoint->HandleDataConsumer(stream(65534u));

		EXPECT_TRUE(hasLine(log.sink.lines, c.line));
	}
}

TEST_F(TransportSctpAssociation, LibraryRefusalFailsTheConstruction)
{
	// The library refuses a send buffer of no bytes.
	try
	{
		Endpoint endpoint({ .sendBufferSize = 0u });

		ADD_FAILURE() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_EQ(std::string(error.what()).rfind("usrsctp_setsockopt(SO_SNDBUF) failed: ", 0), 0u)
			<< error.what();
	}

	// Nothing of it was registered: the checker does not run.
	EXPECT_FALSE(DepUsrSCTP::GetChecker()->IsRunning());

	// A later association still builds and connects after the refusal.
	Endpoint a;
	Endpoint b;

	Connect(a, b);
}
