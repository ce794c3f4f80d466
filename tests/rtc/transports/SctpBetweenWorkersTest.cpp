// SCTP between two worker processes, each driven through its own channel and
// joined over real UDP on 127.0.0.1 by SCTP-enabled pipe transports or plain
// transports: data messages travel direct -> sctp -> sctp -> direct, from a
// data producer of a direct transport on worker A to a data consumer of a
// direct transport on worker B. Messages many chunks long, unordered and
// partially reliable streams arrive whole and unchanged; closing a data
// consumer resets its stream at the peer, whose data producer keeps working;
// a burst ends with the buffered-amount-low event.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PipeRequests.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Event = FBS::Notification::Event;
	using Type = FBS::DataProducer::Type;
	using SctpState = FBS::SctpAssociation::SctpState;
	using Bytes = std::vector<uint8_t>;
	using PipeTest::SctpStream;

	enum class Link
	{
		PIPE,
		PLAIN
	};

	// A message of `size` bytes that differs from any other of another seed.
	Bytes Patterned(size_t size, uint8_t seed)
	{
		Bytes bytes(size);

		for (size_t i { 0u }; i < size; ++i)
		{
			bytes[i] = static_cast<uint8_t>(i * 31u + seed + (i >> 8));
		}

		return bytes;
	}

	struct Received
	{
		uint32_t ppid;
		Bytes data;

		bool operator<(const Received& other) const
		{
			return std::pair(this->ppid, this->data) < std::pair(other.ppid, other.data);
		}
		bool operator==(const Received& other) const = default;
	};

	// One worker: a router "r" with a direct transport "direct" and the
	// SCTP-enabled link transport "link".
	class SctpWorker
	{
	public:
		SctpWorker() : driver({ "--logLevel=debug", "--logTags=sctp" }) {}

		void Start(Link link)
		{
			ASSERT_TRUE(this->driver.AwaitRunning());
			Accept(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r"));
			Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r", PipeTest::CreateDirect("direct"));

			const auto created =
				link == Link::PIPE
					? Request(
							Method::ROUTER_CREATE_PIPE_TRANSPORT, "r",
							PipeTest::CreatePipe("link", PipeTest::PipeOptions(/*sctp*/ true)))
					: Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r", PipeTest::CreateSctpPlain("link"));

			ASSERT_TRUE(created && created->Accepted());

			this->port = link == Link::PIPE
										 ? created->Body<FBS::PipeTransport::DumpResponse>()->tuple()->localPort()
										 : created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
		}

		void ConnectTo(Link link, uint16_t remotePort)
		{
			if (link == Link::PIPE)
			{
				Accept(
					Method::PIPETRANSPORT_CONNECT, "link", PipeTest::Connect({ "127.0.0.1", remotePort }));
			}
			else
			{
				Accept(
					Method::PLAINTRANSPORT_CONNECT, "link", PlainTest::Connect({ "127.0.0.1", remotePort }));
			}
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->driver.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);

			return response;
		}

		void Accept(
			Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			const auto response = Request(method, handlerId, body);

			ASSERT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");
		}

		std::optional<SctpState> NextSctpState()
		{
			const auto message =
				this->driver.AwaitNotification("link", Event::TRANSPORT_SCTP_STATE_CHANGE);

			if (!message)
			{
				return std::nullopt;
			}

			return message->Notification()->body_as_Transport_SctpStateChangeNotification()->sctpState();
		}

		void Send(const std::string& dataProducerId, const Bytes& message, uint32_t ppid)
		{
			this->driver.Notify(
				Event::DATAPRODUCER_SEND, dataProducerId,
				[&](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::DataProducer_SendNotification,
						FBS::DataProducer::CreateSendNotificationDirect(builder, ppid, &message).Union()
					};
				});
		}

		// The next message the data consumer emitted as event 28.
		std::optional<Received> NextMessage(const std::string& dataConsumerId)
		{
			const auto message =
				this->driver.AwaitNotification(dataConsumerId, Event::DATACONSUMER_MESSAGE);

			if (!message)
			{
				return std::nullopt;
			}

			const auto* body = message->Notification()->body_as_DataConsumer_MessageNotification();

			return Received { body->ppid(), Bytes(body->data()->begin(), body->data()->end()) };
		}

		WorkerDriver driver;
		uint16_t port { 0u };
	};

	class SctpBetweenWorkers : public ::testing::TestWithParam<Link>
	{
	protected:
		void SetUp() override
		{
			this->a.Start(GetParam());
			this->b.Start(GetParam());
			this->a.ConnectTo(GetParam(), this->b.port);
			this->b.ConnectTo(GetParam(), this->a.port);
		}

		void TearDown() override
		{
			for (auto* worker : { &this->a, &this->b })
			{
				worker->driver.Notify(Event::WORKER_CLOSE, "");
				// The sanitizer's leak check makes a leak a failed exit.
				EXPECT_EQ(worker->driver.Wait(), 0);
			}
		}

		// "dp-<name>" on A's direct transport -> "dc-<name>" on A's link, sending
		// on `stream` ... "dp-<name>" on B's link, reading that stream id ->
		// "dc-<name>" on B's direct transport. B's side first, so that nothing
		// sent arrives before its data producer exists. The first route starts
		// the association: event 5 then reaches connected on both sides.
		void Route(const std::string& name, const SctpStream& stream)
		{
			const std::string producer = "dp-" + name;
			const std::string consumer = "dc-" + name;

			this->b.Accept(
				Method::TRANSPORT_PRODUCE_DATA, "link",
				PipeTest::ProduceData(producer, Type::SCTP, stream.streamId));
			this->b.Accept(
				Method::TRANSPORT_CONSUME_DATA, "direct",
				PipeTest::ConsumeData(consumer, producer, Type::DIRECT, 0u));
			this->a.Accept(
				Method::TRANSPORT_PRODUCE_DATA, "direct",
				PipeTest::ProduceData(producer, Type::DIRECT, 0u));
			this->a.Accept(
				Method::TRANSPORT_CONSUME_DATA, "link",
				PipeTest::ConsumeData(consumer, producer, Type::SCTP, stream));

			if (this->connected)
			{
				return;
			}

			for (auto* worker : { &this->a, &this->b })
			{
				EXPECT_EQ(worker->NextSctpState(), SctpState::CONNECTING);
				ASSERT_EQ(worker->NextSctpState(), SctpState::CONNECTED);
			}

			this->connected = true;
		}

		SctpWorker a;
		SctpWorker b;
		bool connected { false };
	};

	std::string LinkName(const ::testing::TestParamInfo<Link>& link)
	{
		return link.param == Link::PIPE ? "Pipe" : "Plain";
	}
} // namespace

TEST_P(SctpBetweenWorkers, LargeUnorderedAndPartiallyReliableMessagesArriveWhole)
{
	struct Case
	{
		std::string name;
		SctpStream stream;
		bool inOrder;
	};

	std::vector<Case> cases { { "ordered", SctpStream(1u), true },
														{ "unordered", SctpStream(2u), false },
														{ "lifetime", SctpStream(3u), false },
														{ "retransmits", SctpStream(4u), false } };

	cases[1].stream.ordered = false;
	cases[2].stream.maxPacketLifeTime = 10000u;
	cases[3].stream.maxRetransmits = 10u;

	for (const auto& c : cases)
	{
		Route(c.name, c.stream);
	}

	// One chunk carries at most about 1,150 bytes. A message of 100,000 bytes
	// travels in about 90 chunks and reaches B's association in parts, which it
	// puts together. Those of the two reliable streams go at once, so that parts
	// of one could be handed over between those of the other; the partially
	// reliable ones go one at a time, since a burst that loses a chunk more
	// often than their limit allows may rightly abandon them.
	std::vector<Received> large;

	for (size_t index { 0u }; index < cases.size(); ++index)
	{
		large.push_back(
			Received { 50u + static_cast<uint32_t>(index) + 1u,
								 Patterned(100000u + index, static_cast<uint8_t>(index)) });
	}

	this->a.Send("dp-" + cases[0].name, large[0].data, large[0].ppid);
	this->a.Send("dp-" + cases[1].name, large[1].data, large[1].ppid);

	for (size_t index { 0u }; index < cases.size(); ++index)
	{
		SCOPED_TRACE(cases[index].name);

		if (index >= 2u)
		{
			this->a.Send("dp-" + cases[index].name, large[index].data, large[index].ppid);
		}

		ASSERT_EQ(this->b.NextMessage("dc-" + cases[index].name), large[index]);
	}

	// Messages of tens of chunks and of one chunk on every stream at once, so
	// that chunks of several messages are in flight together.
	std::map<std::string, std::vector<Received>> sent;

	for (uint8_t round { 0u }; round < 4u; ++round)
	{
		for (size_t index { 0u }; index < cases.size(); ++index)
		{
			const auto seed = static_cast<uint8_t>(round * 16u + index);
			const size_t size = round % 2u == 1u ? 5u : 30000u + round * 7u + index;
			const Received message { 51u + round, Patterned(size, seed) };

			this->a.Send("dp-" + cases[index].name, message.data, message.ppid);
			sent[cases[index].name].push_back(message);
		}
	}

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::vector<Received> received;

		for (size_t i { 0u }; i < sent[c.name].size(); ++i)
		{
			const auto message = this->b.NextMessage("dc-" + c.name);

			ASSERT_TRUE(message.has_value()) << "message " << i;
			received.push_back(*message);
		}

		auto expected = sent[c.name];

		// Only the ordered stream promises the order.
		if (!c.inOrder)
		{
			std::sort(received.begin(), received.end());
			std::sort(expected.begin(), expected.end());
		}

		EXPECT_TRUE(received == expected);
	}

	// No chunk was taken for part of another message.
	EXPECT_FALSE(this->b.driver.AwaitLog("buffer discarded", std::chrono::milliseconds(0)));
	EXPECT_FALSE(this->b.driver.AwaitLog("exceeds max allowed", std::chrono::milliseconds(0)));
}

TEST_P(SctpBetweenWorkers, ClosingADataConsumerResetsItsStreamAtThePeer)
{
	Route("chat", SctpStream(5u));

	const Bytes before { 'b', 'e', 'f', 'o', 'r', 'e' };

	this->a.Send("dp-chat", before, 51u);
	ASSERT_EQ(this->b.NextMessage("dc-chat"), (Received { 51u, before }));

	this->a.Accept(
		Method::TRANSPORT_CLOSE_DATA_CONSUMER, "link",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::Transport_CloseDataConsumerRequest,
				FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, "dc-chat").Union()
			};
		});

	EXPECT_TRUE(this->a.driver.AwaitLog(
		"RTC::SctpAssociation::ResetSctpStream() | SCTP_RESET_STREAMS sent [streamId:5]"));
	// B's incoming side of stream 5 starts again from its first sequence number.
	EXPECT_TRUE(
		this->b.driver.AwaitLog("RTC::SctpAssociation::OnStreamReset() | SCTP stream reset event "
														"[flags:1, i|o:true|false, num streams:1, stream ids:5]"));

	// The reset closes nothing at B: a new data consumer on the stream reaches
	// the same data producer there, ordered from the new start.
	this->a.Accept(
		Method::TRANSPORT_CONSUME_DATA, "link",
		PipeTest::ConsumeData("dc-chat-2", "dp-chat", Type::SCTP, SctpStream(5u)));

	const Bytes after = Patterned(20000u, 9u);

	this->a.Send("dp-chat", after, 53u);
	this->a.Send("dp-chat", before, 51u);
	EXPECT_EQ(this->b.NextMessage("dc-chat"), (Received { 53u, after }));
	EXPECT_EQ(this->b.NextMessage("dc-chat"), (Received { 51u, before }));

	for (const auto& message : this->b.driver.Received())
	{
		const auto* notification = message->Message()->body_as_Notification();

		if (notification && notification->handlerId()->str() == "dc-chat")
		{
			EXPECT_NE(notification->event(), Event::DATACONSUMER_DATA_PRODUCER_CLOSE);
		}
	}
}

TEST_P(SctpBetweenWorkers, BufferedAmountLowAfterABurst)
{
	constexpr uint32_t Threshold { 1000u };
	constexpr size_t Burst { 5u };

	Route("burst", SctpStream(6u));
	this->a.Accept(
		Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD, "dc-burst",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
				FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, Threshold).Union()
			};
		});

	const auto lowAmount = [this]() -> std::optional<uint32_t>
	{
		const auto message =
			this->a.driver.AwaitNotification("dc-burst", Event::DATACONSUMER_BUFFERED_AMOUNT_LOW);

		if (!message)
		{
			return std::nullopt;
		}

		return message->Notification()
			->body_as_DataConsumer_BufferedAmountLowNotification()
			->bufferedAmount();
	};

	// Nothing is buffered yet: the event is due at once.
	ASSERT_EQ(lowAmount(), 0u);

	const Bytes message = Patterned(20000u, 3u);

	for (size_t i { 0u }; i < Burst; ++i)
	{
		this->a.Send("dp-burst", message, 53u);
	}

	for (size_t i { 0u }; i < Burst; ++i)
	{
		ASSERT_EQ(this->b.NextMessage("dc-burst"), (Received { 53u, message })) << "message " << i;
	}

	// The burst took the amount far above the threshold; once B acknowledged
	// it, it came down again.
	const auto amount = lowAmount();

	ASSERT_TRUE(amount.has_value());
	EXPECT_LE(*amount, Threshold);

	const auto buffered = this->a.Request(Method::DATACONSUMER_GET_BUFFERED_AMOUNT, "dc-burst");

	ASSERT_TRUE(buffered && buffered->Accepted());
	EXPECT_LE(
		buffered->Body<FBS::DataConsumer::GetBufferedAmountResponse>()->bufferedAmount(), Threshold);
}

INSTANTIATE_TEST_SUITE_P(
	Links, SctpBetweenWorkers, ::testing::Values(Link::PIPE, Link::PLAIN), LinkName);
