// Data producers and data consumers on direct transports, driven through the
// real channel of a worker process: messages given by "dataProducer.send"
// reach the data consumers of the router that pass their filters as
// notifications, pause and close of the data producer reach its data
// consumers as events, and the data requests refuse what they cannot do.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Type = FBS::DataProducer::Type;

	// How one request was answered.
	struct Answer
	{
		// Whether the worker accepted the request. The error and reason are compared as exact
		// strings, so an expected rejection must match the reason to the character, including its
		// bracketed method suffix.
		bool accepted;
		std::string error;
		std::string reason;
	};

	// The null check is an ASSERT, so a missing answer returns from this helper before the member
	// calls below run. The calling loop then goes on with its next case.
	void expectAnswer(const std::shared_ptr<ReceivedMessage>& response, const Answer& expected)
	{
		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->Accepted(), expected.accepted);
		EXPECT_EQ(response->Error(), expected.error);
		EXPECT_EQ(response->Reason(), expected.reason);
	}

	// Returns a closure rather than a finished body, so the driver can run it later against the
	// builder of the actual request. The maximum message size set here is what the
	// MessageSizeLimits test measures against.
	WorkerDriver::RequestBodyBuilder
	createDirectTransport(const std::string& id, uint32_t maxMessageSize)
	{
		// id and maxMessageSize are captured by value because the closure outlives this call. A
		// captured reference to the id parameter would dangle by the time the driver builds the
		// request.
		return [id, maxMessageSize](flatbuffers::FlatBufferBuilder& builder)
		{
			// The base options table is finished before the direct transport options are created.
			// A flatbuffers builder cannot start one table while another is still under
			// construction.
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);
			base.add_maxMessageSize(maxMessageSize);

			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			// The union tag tells the worker which table the offset holds. The tag and the table
			// must agree for the worker to read the body as this request.
			return std::pair {
				Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// The defaults describe a direct, unpaused data producer with no stream parameters and an
	// empty label. Tests set only the fields that differ, using designated initializers.
	struct DataProducerRequest
	{
		std::string id {};
		// DIRECT is the only type the direct transports t1 and t2 accept. RequestErrors shows that
		// SCTP is refused on them.
		Type type { Type::DIRECT };
		bool paused { false };
		// Stream id for type sctp; none leaves the parameters out.
		std::optional<uint16_t> streamId {};
		// An empty label is still sent as an empty string, because c_str() never yields a null
		// pointer.
		std::string label {};
	};

	// The protocol is fixed to "chat". The first test reads it back from the data producer's dump.
	WorkerDriver::RequestBodyBuilder produceData(const DataProducerRequest& request)
	{
		return [request](flatbuffers::FlatBufferBuilder& builder)
		{
			// A default-constructed offset is 0, which leaves the field out of the request. The
			// "sctp data producer without stream parameters" case relies on this to reach the
			// missing-parameters error.
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> streamParameters;

			if (request.streamId.has_value())
			{
				// This builder runs before CreateProduceDataRequestDirect starts its own table, as
				// the nesting rule of flatbuffers requires.
				FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

				parameters.add_streamId(*request.streamId);
				streamParameters = parameters.Finish();
			}

			return std::pair { Body::Transport_ProduceDataRequest,
												 FBS::Transport::CreateProduceDataRequestDirect(
													 builder, request.id.c_str(), request.type, streamParameters,
													 request.label.c_str(), "chat", request.paused)
													 .Union() };
		};
	}

	// subchannels is optional so that an absent list (sent as a null pointer) differs from an
	// empty one. SubchannelFilters creates one data consumer of each kind and checks that they
	// behave alike.
	struct DataConsumerRequest
	{
		std::string id {};
		std::string dataProducerId {};
		Type type { Type::DIRECT };
		std::optional<std::vector<uint16_t>> subchannels {};
		bool paused { false };
		std::optional<uint16_t> streamId {};
	};

	// Mirrors produceData. The two fields after the stream parameters are always left absent here.
	WorkerDriver::RequestBodyBuilder consumeData(const DataConsumerRequest& request)
	{
		return [request](flatbuffers::FlatBufferBuilder& builder)
		{
			// As in produceData, a streamId of none leaves the stream parameters out of the
			// request.
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> streamParameters;

			if (request.streamId.has_value())
			{
				FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

				parameters.add_streamId(*request.streamId);
				streamParameters = parameters.Finish();
			}

			// The subchannels pointer refers to the closure's own copy of the request, so it stays
			// valid while the builder runs.
			return std::pair { Body::Transport_ConsumeDataRequest,
												 FBS::Transport::CreateConsumeDataRequestDirect(
													 builder, request.id.c_str(), request.dataProducerId.c_str(),
													 request.type, streamParameters, nullptr, nullptr, request.paused,
													 request.subchannels ? &*request.subchannels : nullptr)
													 .Union() };
		};
	}

	// Both optional fields separate "absent" from "empty". The cases "no subchannels" and "empty
	// list" in SubchannelFilters send one of each.
	struct Message
	{
		std::vector<uint8_t> data {};
		uint32_t ppid { 0u };
		std::optional<std::vector<uint16_t>> subchannels {};
		std::optional<uint16_t> requiredSubchannel {};
	};

	// The data and subchannel vectors are created before SendNotificationBuilder starts, because
	// no other object may be built while a table is open.
	WorkerDriver::NotificationBodyBuilder send(const Message& message)
	{
		return [message](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto data = builder.CreateVector(message.data);
			// When no list is given, the offset is 0 and is never added. An absent list therefore
			// never arrives as an empty one.
			const auto subchannels = message.subchannels ? builder.CreateVector(*message.subchannels) : 0;
			FBS::DataProducer::SendNotificationBuilder body(builder);

			body.add_ppid(message.ppid);
			body.add_data(data);

			// The list is added only when present, which keeps the two cases distinct on the wire.
			// An empty list is still added and sent.
			if (message.subchannels)
			{
				body.add_subchannels(subchannels);
			}

			// With no required subchannel, the field is simply left out of the notification.
			if (message.requiredSubchannel)
			{
				body.add_requiredSubchannel(*message.requiredSubchannel);
			}

			return std::pair { FBS::Notification::Body::DataProducer_SendNotification,
												 body.Finish().Union() };
		};
	}

	// One builder serves all three subchannel requests, chosen by the body tag. Set sends the
	// whole list, while add and remove take only the first value. values.at(0) throws
	// std::out_of_range on an empty list, so add and remove cases need at least one value.
	WorkerDriver::RequestBodyBuilder subchannelRequest(Body type, std::vector<uint16_t> values)
	{
		// values is captured by copy. The set request's Direct helper takes a pointer to this
		// captured vector.
		return [type, values](flatbuffers::FlatBufferBuilder& builder)
		{
			flatbuffers::Offset<void> body;

			switch (type)
			{
				case Body::DataConsumer_SetSubchannelsRequest:
					body = FBS::DataConsumer::CreateSetSubchannelsRequestDirect(builder, &values).Union();
					break;
				case Body::DataConsumer_AddSubchannelRequest:
					body = FBS::DataConsumer::CreateAddSubchannelRequest(builder, values.at(0)).Union();
					break;
				// Any tag other than the two above builds a remove request, which is then paired
				// with the given tag.
				default:
					body = FBS::DataConsumer::CreateRemoveSubchannelRequest(builder, values.at(0)).Union();
			}

			return std::pair { type, body };
		};
	}

	// Sorting makes the comparisons independent of the order in which the worker lists
	// subchannels. For example, an answer of [5, 3, 4] compares equal to the expected [3, 4, 5].
	std::vector<uint16_t> sortedValues(const flatbuffers::Vector<uint16_t>* vector)
	{
		std::vector<uint16_t> values(vector->begin(), vector->end());

		std::sort(values.begin(), values.end());

		return values;
	}

	// Copies the characters without a terminator, so "hello" becomes 5 bytes. This matches the
	// bytesReceived of 5 expected in the first test.
	std::vector<uint8_t> bytes(const std::string& text)
	{
		return { text.begin(), text.end() };
	}

	// Creates router r1 with direct transports t1 (maximum message 8 bytes) and
	// t2 (maximum message 262144 bytes).
	class DataRouting : public ::testing::Test
	{
	protected:
		// Each step is an ASSERT, so a worker that is not running, or a refused creation, stops
		// the test before its body runs. The router must exist first, because both transports are
		// created through handler id r1.
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Request(
										Method::WORKER_CREATE_ROUTER, "",
										[](flatbuffers::FlatBufferBuilder& builder)
										{
											return std::pair {
												Body::Worker_CreateRouterRequest,
												FBS::Worker::CreateCreateRouterRequestDirect(builder, "r1").Union()
											};
										})
										->Accepted());
			// t1, with its 8-byte maximum, is the transport Produce uses by default.
			// MessageSizeLimits sends exactly 8 and 9 bytes against it.
			ASSERT_TRUE(
				Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1", 8u))
					->Accepted());
			ASSERT_TRUE(
				Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t2", 262144u))
					->Accepted());
		}

		// Wait's result must be 0 after the close notification, so a bad end of the worker fails
		// every test of this fixture.
		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// A missing answer is recorded as a failure here, and the pointer is returned as is.
		// Callers read Accepted() from it directly.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr) << "no answer";

			return response;
		}

		// The rejection reason is streamed into the assertion message, so a refused creation shows
		// the worker's own reason. The ASSERT returns only from this helper.
		void Produce(const DataProducerRequest& request, const std::string& transportId = "t1")
		{
			const auto response =
				Request(Method::TRANSPORT_PRODUCE_DATA, transportId, produceData(request));

			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		// Consumers default to t2 and producers to t1, so by default a message crosses from one
		// transport to another.
		void Consume(const DataConsumerRequest& request, const std::string& transportId = "t2")
		{
			const auto response =
				Request(Method::TRANSPORT_CONSUME_DATA, transportId, consumeData(request));

			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		// Every notification emitted so far (a request's answer comes after all
		// events of the work before it) that is not yet counted, as (handler id,
		// event).
		std::vector<std::pair<std::string, Event>> NewEvents()
		{
			// NewEvents and NewMessages share the seen cursor. Whichever one is called consumes
			// every entry received so far, including notifications only the other would report.
			// Tests therefore call one of them just to discard earlier events.
			EXPECT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted());

			std::vector<std::pair<std::string, Event>> events;
			const auto& received = this->worker.Received();

			for (; this->seen < received.size(); ++this->seen)
			{
				const auto* notification = received[this->seen]->Notification();

				// Entries that are not notifications return null here. They are skipped, but the
				// cursor still moves past them.
				if (notification)
				{
					events.emplace_back(notification->handlerId()->str(), notification->event());
				}
			}

			return events;
		}

		// The messages each data consumer emitted since the last call, by id, as
		// their ppids.
		std::map<std::string, std::vector<uint32_t>> NewMessages()
		{
			// Only DATACONSUMER_MESSAGE notifications are kept; every other entry is dropped and
			// consumed. Because the result is a std::map, iterating it yields ids in string order.
			// For example, dc15, dc27, dc3, dc5 come out in that order, which is the order
			// SubchannelFilters lists in its expected results.
			EXPECT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted());

			std::map<std::string, std::vector<uint32_t>> messages;
			const auto& received = this->worker.Received();

			for (; this->seen < received.size(); ++this->seen)
			{
				const auto* notification = received[this->seen]->Notification();

				if (notification && notification->event() == Event::DATACONSUMER_MESSAGE)
				{
					// Each data consumer's ppids are kept in arrival order, one entry per message.
					messages[notification->handlerId()->str()].push_back(
						notification->body_as_DataConsumer_MessageNotification()->ppid());
				}
			}

			return messages;
		}

		// The returned pointer points into the response held by holder. Calling Get again with the
		// same holder releases the earlier response, so an earlier pointer from that holder must
		// not be read after the next call.
		template <typename T>
		const T* Get(std::shared_ptr<ReceivedMessage>& holder, Method method, const std::string& id)
		{
			holder = Request(method, id);

			EXPECT_TRUE(holder->Accepted()) << holder->Reason();

			return holder->Body<T>();
		}

		// The worker logs at warn level with the "message" tag. The AwaitLog checks in
		// MessageSizeLimits wait for warnings logged under that tag.
		WorkerDriver worker { { "--logLevel=warn", "--logTags=message" } };
		// The index in Received() of the first entry that NewEvents and NewMessages have not yet
		// looked at.
		size_t seen { 0u };
	};
} // namespace

TEST_F(DataRouting, MessageReachesDataConsumerWithItsPpidAndBytes)
{
	// The label "room" is read back from the data producer's stats below.
	Produce({ .id = "dp1", .label = "room" });
	Consume({ .id = "dc1", .dataProducerId = "dp1" });

	const auto payload = bytes("hello");

	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = payload, .ppid = 51u }));

	// Waits for dc1's message notification itself, rather than using the dump barrier of
	// NewMessages.
	const auto message = this->worker.AwaitNotification("dc1", Event::DATACONSUMER_MESSAGE);

	ASSERT_NE(message, nullptr);

	const auto* body = message->Notification()->body_as_DataConsumer_MessageNotification();

	ASSERT_NE(body, nullptr);
	EXPECT_EQ(body->ppid(), 51u);
	// The payload arrives byte for byte, alongside the ppid it was sent with.
	EXPECT_EQ(std::vector<uint8_t>(body->data()->begin(), body->data()->end()), payload);

	std::shared_ptr<ReceivedMessage> holder;
	const auto* producerStats =
		Get<FBS::DataProducer::GetStatsResponse>(holder, Method::DATAPRODUCER_GET_STATS, "dp1");

	// The message is "hello": one message of 5 bytes.
	EXPECT_EQ(producerStats->messagesReceived(), 1u);
	EXPECT_EQ(producerStats->bytesReceived(), 5u);
	EXPECT_EQ(producerStats->label()->str(), "room");
	// This direct data producer is expected to report a buffered amount of 0.
	EXPECT_EQ(producerStats->bufferedAmount(), 0u);

	const auto* consumerStats =
		Get<FBS::DataConsumer::GetStatsResponse>(holder, Method::DATACONSUMER_GET_STATS, "dc1");

	EXPECT_EQ(consumerStats->messagesSent(), 1u);
	EXPECT_EQ(consumerStats->bytesSent(), 5u);

	// The bytes given over the channel count on the producing transport, the
	// sent ones on the consuming transport.
	EXPECT_EQ(
		Get<FBS::DirectTransport::GetStatsResponse>(holder, Method::TRANSPORT_GET_STATS, "t1")
			->base()
			->bytesReceived(),
		5u);
	// The 5 bytes received on t1 appear as 5 bytes sent on t2, where dc1 lives.
	EXPECT_EQ(
		Get<FBS::DirectTransport::GetStatsResponse>(holder, Method::TRANSPORT_GET_STATS, "t2")
			->base()
			->bytesSent(),
		5u);

	// The data producer was created without a streamId, so its dump has no stream parameters. The
	// protocol is the "chat" that produceData always sets.
	const auto* producerDump =
		Get<FBS::DataProducer::DumpResponse>(holder, Method::DATAPRODUCER_DUMP, "dp1");

	EXPECT_EQ(producerDump->id()->str(), "dp1");
	EXPECT_EQ(producerDump->type(), Type::DIRECT);
	EXPECT_EQ(producerDump->sctpStreamParameters(), nullptr);
	EXPECT_EQ(producerDump->protocol()->str(), "chat");
	EXPECT_FALSE(producerDump->paused());

	const auto* routerDump = Get<FBS::Router::DumpResponse>(holder, Method::ROUTER_DUMP, "r1");

	// The router keeps both relations: from the data producer to its data consumers, and from each
	// data consumer back to its producer.
	ASSERT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->size(), 1u);
	EXPECT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->Get(0)->key()->str(), "dp1");
	EXPECT_EQ(
		ToStrings(routerDump->mapDataProducerIdDataConsumerIds()->Get(0)->values()),
		(std::vector<std::string> { "dc1" }));
	ASSERT_EQ(routerDump->mapDataConsumerIdDataProducerId()->size(), 1u);
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->Get(0)->key()->str(), "dc1");
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->Get(0)->value()->str(), "dp1");

	// The data producer is listed on t1 and the data consumer on t2, following the default
	// transports of Produce and Consume.
	const auto* t1 = Get<FBS::DirectTransport::DumpResponse>(holder, Method::TRANSPORT_DUMP, "t1");

	EXPECT_EQ(ToStrings(t1->base()->dataProducerIds()), (std::vector<std::string> { "dp1" }));
	// No SCTP: no SCTP listener in the dump.
	EXPECT_EQ(t1->base()->sctpListener(), nullptr);
	EXPECT_EQ(
		ToStrings(Get<FBS::DirectTransport::DumpResponse>(holder, Method::TRANSPORT_DUMP, "t2")
								->base()
								->dataConsumerIds()),
		(std::vector<std::string> { "dc1" }));
}

TEST_F(DataRouting, SubchannelFilters)
{
	Produce({ .id = "dp1" });

	// dcNone holds an optional with an empty list, which is sent as an empty vector. This makes it
	// differ on the wire from dcAbsent below.
	const std::map<std::string, std::vector<uint16_t>> sets {
		{ "dcNone", {} },     { "dc27", { 2, 7 } }, { "dc3", { 3 } },
		{ "dc15", { 1, 5 } }, { "dc5", { 5 } },
	};

	for (const auto& [id, set] : sets)
	{
		Consume({ .id = id, .dataProducerId = "dp1", .subchannels = set });
	}

	// An absent subchannel list is taken as an empty one.
	Consume({ .id = "dcAbsent", .dataProducerId = "dp1" });
	// Discards everything received during setup, so the first case sees only its own message.
	NewMessages();

	// Worked through the sets above: [1, 2] reaches dc15 (which has 1) and dc27 (which has 2).
	// Required 5 with [1] reaches only dc15, since dc5 has 5 but not 1. Required 5 alone reaches
	// dc15 and dc5. No list, or an empty one, reaches every consumer. [9] reaches none.
	const struct
	{
		const char* name;
		Message message;
		std::vector<std::string> reached;
	} cases[] = {
		{ "any of [1, 2]",
			{ .data = bytes("a"), .ppid = 1u, .subchannels = std::vector<uint16_t> { 1, 2 } },
			{ "dc15", "dc27" } },
		{ "required 5 and any of [1]",
			{ .data = bytes("b"),
				.ppid = 2u,
				.subchannels = std::vector<uint16_t> { 1 },
				.requiredSubchannel = 5u },
			{ "dc15" } },
		{ "required 5 alone",
			{ .data = bytes("c"), .ppid = 3u, .requiredSubchannel = 5u },
			{ "dc15", "dc5" } },
		{ "no subchannels",
			{ .data = bytes("d"), .ppid = 4u },
			{ "dc15", "dc27", "dc3", "dc5", "dcAbsent", "dcNone" } },
		{ "empty list",
			{ .data = bytes("e"), .ppid = 5u, .subchannels = std::vector<uint16_t> {} },
			{ "dc15", "dc27", "dc3", "dc5", "dcAbsent", "dcNone" } },
		{ "a subchannel nobody has",
			{ .data = bytes("f"), .ppid = 6u, .subchannels = std::vector<uint16_t> { 9 } },
			{} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send(c.message));

		// Each case sends one message and reads it back, so the map holds only that case's
		// deliveries.
		const auto messages = NewMessages();
		std::vector<std::string> reached;

		// Every data consumer reached must have received exactly one message carrying the case's
		// ppid. The ids come out in map order, matching the sorted expected lists.
		for (const auto& [id, ppids] : messages)
		{
			EXPECT_EQ(ppids, (std::vector<uint32_t> { c.message.ppid })) << id;
			reached.push_back(id);
		}

		EXPECT_EQ(reached, c.reached);
	}
}

TEST_F(DataRouting, SubchannelRequests)
{
	Produce({ .id = "dp1" });
	// The duplicate 1 is expected to be collapsed, leaving {1, 2} in the dump.
	Consume(
		{ .id = "dc1", .dataProducerId = "dp1", .subchannels = std::vector<uint16_t> { 1, 1, 2 } });

	std::shared_ptr<ReceivedMessage> holder;

	EXPECT_EQ(
		sortedValues(Get<FBS::DataConsumer::DumpResponse>(holder, Method::DATACONSUMER_DUMP, "dc1")
									 ->subchannels()),
		(std::vector<uint16_t> { 1, 2 }));

	// The cases run in order on one data consumer, and each starts from the set left by the one
	// before. {3, 3, 4} becomes {3, 4}; adding 5 gives {3, 4, 5}; adding 5 again changes nothing;
	// removing 3 leaves {4, 5}; removing the absent 9 is accepted and changes nothing; setting
	// none empties it.
	const struct
	{
		const char* name;
		Method method;
		Body type;
		std::vector<uint16_t> values;
		std::vector<uint16_t> after;
	} cases[] = {
		{ "set with a duplicate",
			Method::DATACONSUMER_SET_SUBCHANNELS,
			Body::DataConsumer_SetSubchannelsRequest,
			{ 3, 3, 4 },
			{ 3, 4 } },
		{ "add",
			Method::DATACONSUMER_ADD_SUBCHANNEL,
			Body::DataConsumer_AddSubchannelRequest,
			{ 5 },
			{ 3, 4, 5 } },
		{ "add one present",
			Method::DATACONSUMER_ADD_SUBCHANNEL,
			Body::DataConsumer_AddSubchannelRequest,
			{ 5 },
			{ 3, 4, 5 } },
		{ "remove",
			Method::DATACONSUMER_REMOVE_SUBCHANNEL,
			Body::DataConsumer_RemoveSubchannelRequest,
			{ 3 },
			{ 4, 5 } },
		{ "remove one absent",
			Method::DATACONSUMER_REMOVE_SUBCHANNEL,
			Body::DataConsumer_RemoveSubchannelRequest,
			{ 9 },
			{ 4, 5 } },
		{ "set none",
			Method::DATACONSUMER_SET_SUBCHANNELS,
			Body::DataConsumer_SetSubchannelsRequest,
			{},
			{} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto response = Request(c.method, "dc1", subchannelRequest(c.type, c.values));

		ASSERT_TRUE(response->Accepted()) << response->Reason();

		const flatbuffers::Vector<uint16_t>* answered { nullptr };

		// The answer's body type depends on the method. Each one carries the resulting subchannel
		// set.
		switch (c.method)
		{
			case Method::DATACONSUMER_SET_SUBCHANNELS:
				answered = response->Body<FBS::DataConsumer::SetSubchannelsResponse>()->subchannels();
				break;
			case Method::DATACONSUMER_ADD_SUBCHANNEL:
				answered = response->Body<FBS::DataConsumer::AddSubchannelResponse>()->subchannels();
				break;
			default:
				answered = response->Body<FBS::DataConsumer::RemoveSubchannelResponse>()->subchannels();
		}

		EXPECT_EQ(sortedValues(answered), c.after);
	}

	// The filter follows the set: only messages naming no subchannel pass now.
	NewMessages();
	// ppid 1 names subchannel 4, which dc1 held until the final set, and is expected not to
	// arrive. ppid 2 names none and reaches dc1.
	this->worker.Notify(
		Event::DATAPRODUCER_SEND, "dp1",
		send({ .data = bytes("x"), .ppid = 1u, .subchannels = std::vector<uint16_t> { 4 } }));
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = bytes("y"), .ppid = 2u }));
	EXPECT_EQ(NewMessages(), (std::map<std::string, std::vector<uint32_t>> { { "dc1", { 2u } } }));
}

TEST_F(DataRouting, DataProducerPauseResumeAndClose)
{
	Produce({ .id = "dp1" });
	Consume({ .id = "dc1", .dataProducerId = "dp1" });
	Consume({ .id = "dc2", .dataProducerId = "dp1" });
	// Discards the notifications produced while creating the producer and the consumers.
	NewEvents();

	// Twice: both accepted, one event per data consumer.
	EXPECT_TRUE(Request(Method::DATAPRODUCER_PAUSE, "dp1")->Accepted());
	// Being accepted twice is not enough: the event count below shows that the second pause emits
	// nothing.
	EXPECT_TRUE(Request(Method::DATAPRODUCER_PAUSE, "dp1")->Accepted());

	auto events = NewEvents();

	// Sorting by id and then event makes the check independent of the order in which the two
	// consumers are told.
	std::sort(events.begin(), events.end());
	EXPECT_EQ(
		events, (std::vector<std::pair<std::string, Event>> {
							{ "dc1", Event::DATACONSUMER_DATA_PRODUCER_PAUSE },
							{ "dc2", Event::DATACONSUMER_DATA_PRODUCER_PAUSE } }));

	std::shared_ptr<ReceivedMessage> holder;

	EXPECT_TRUE(
		Get<FBS::DataProducer::DumpResponse>(holder, Method::DATAPRODUCER_DUMP, "dp1")->paused());
	// The data consumer's dump reflects its data producer's pause, not its own.
	EXPECT_TRUE(Get<FBS::DataConsumer::DumpResponse>(holder, Method::DATACONSUMER_DUMP, "dc1")
								->dataProducerPaused());

	// A paused data producer counts what it is given and forwards nothing; the
	// transport counts the bytes too.
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = bytes("abc"), .ppid = 7u }));
	EXPECT_TRUE(NewMessages().empty());
	EXPECT_EQ(
		Get<FBS::DataProducer::GetStatsResponse>(holder, Method::DATAPRODUCER_GET_STATS, "dp1")
			->messagesReceived(),
		1u);
	// "abc" counts as 3 bytes received on t1 even though nothing is forwarded.
	EXPECT_EQ(
		Get<FBS::DirectTransport::GetStatsResponse>(holder, Method::TRANSPORT_GET_STATS, "t1")
			->base()
			->bytesReceived(),
		3u);

	// Consuming a paused data producer: its pause event comes before the answer.
	const auto id = this->worker.SendRequest(
		Method::TRANSPORT_CONSUME_DATA, "t2", consumeData({ .id = "dc3", .dataProducerId = "dp1" }));
	// SendRequest and AwaitResponse are used instead of Request, so the answer's own entry can be
	// located in Received() below.
	const auto answer = this->worker.AwaitResponse(id);

	ASSERT_NE(answer, nullptr);
	ASSERT_TRUE(answer->Accepted());
	// The answer to consumeData carries the new data consumer's dump, which already shows the
	// producer as paused.
	EXPECT_TRUE(answer->Body<FBS::DataConsumer::DumpResponse>()->dataProducerPaused());

	const auto& received = this->worker.Received();
	// The answer is found by comparing shared pointers, so this is the same entry that
	// AwaitResponse returned.
	const auto answerAt = std::find(received.begin(), received.end(), answer);
	const auto pauseAt = std::find_if(
		received.begin(), received.end(),
		[](const auto& message)
		{
			return message->Notification() && message->Notification()->handlerId()->str() == "dc3" &&
						 message->Notification()->event() == Event::DATACONSUMER_DATA_PRODUCER_PAUSE;
		});

	// If dc3's pause event is missing, pauseAt equals end(), which is not before the answer, so
	// the check fails.
	EXPECT_LT(pauseAt, answerAt);

	// Twice again: one resume event per data consumer.
	NewEvents();
	EXPECT_TRUE(Request(Method::DATAPRODUCER_RESUME, "dp1")->Accepted());
	EXPECT_TRUE(Request(Method::DATAPRODUCER_RESUME, "dp1")->Accepted());
	// dc3 is included: it was created while its data producer was paused, and it is told of the
	// resume like the others.
	events = NewEvents();
	std::sort(events.begin(), events.end());
	EXPECT_EQ(
		events, (std::vector<std::pair<std::string, Event>> {
							{ "dc1", Event::DATACONSUMER_DATA_PRODUCER_RESUME },
							{ "dc2", Event::DATACONSUMER_DATA_PRODUCER_RESUME },
							{ "dc3", Event::DATACONSUMER_DATA_PRODUCER_RESUME } }));

	// After the resume, ppid 8 reaches all three data consumers, including dc3.
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = bytes("abc"), .ppid = 8u }));
	EXPECT_EQ(
		NewMessages(), (std::map<std::string, std::vector<uint32_t>> {
										 { "dc1", { 8u } }, { "dc2", { 8u } }, { "dc3", { 8u } } }));

	// Closing the data producer closes its data consumers, each with its event.
	EXPECT_TRUE(Request(
								Method::TRANSPORT_CLOSE_DATA_PRODUCER, "t1",
								[](flatbuffers::FlatBufferBuilder& builder)
								{
									return std::pair {
										Body::Transport_CloseDataProducerRequest,
										FBS::Transport::CreateCloseDataProducerRequestDirect(builder, "dp1").Union()
									};
								})
								->Accepted());
	// All three data consumers receive the close event, sorted by id as before.
	events = NewEvents();
	std::sort(events.begin(), events.end());
	EXPECT_EQ(
		events, (std::vector<std::pair<std::string, Event>> {
							{ "dc1", Event::DATACONSUMER_DATA_PRODUCER_CLOSE },
							{ "dc2", Event::DATACONSUMER_DATA_PRODUCER_CLOSE },
							{ "dc3", Event::DATACONSUMER_DATA_PRODUCER_CLOSE } }));

	for (const auto* gone : { "dp1", "dc1", "dc2", "dc3" })
	{
		SCOPED_TRACE(gone);

		EXPECT_FALSE(Request(Method::DATACONSUMER_DUMP, gone)->Accepted());
	}

	// After the close, both relation maps are empty and t2 lists no data consumers.
	const auto* routerDump = Get<FBS::Router::DumpResponse>(holder, Method::ROUTER_DUMP, "r1");

	EXPECT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->size(), 0u);
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->size(), 0u);
	EXPECT_EQ(
		Get<FBS::DirectTransport::DumpResponse>(holder, Method::TRANSPORT_DUMP, "t2")
			->base()
			->dataConsumerIds()
			->size(),
		0u);
}

TEST_F(DataRouting, DataConsumerPauseAndClose)
{
	Produce({ .id = "dp1" });
	Consume({ .id = "dc1", .dataProducerId = "dp1" });
	// dc2 starts paused, so the first message below reaches only dc1.
	Consume({ .id = "dc2", .dataProducerId = "dp1", .paused = true });
	NewEvents();

	std::shared_ptr<ReceivedMessage> holder;

	EXPECT_TRUE(
		Get<FBS::DataConsumer::DumpResponse>(holder, Method::DATACONSUMER_DUMP, "dc2")->paused());

	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = bytes("a"), .ppid = 1u }));
	EXPECT_EQ(NewMessages(), (std::map<std::string, std::vector<uint32_t>> { { "dc1", { 1u } } }));

	// Pausing and resuming by request emit nothing.
	EXPECT_TRUE(Request(Method::DATACONSUMER_PAUSE, "dc1")->Accepted());
	// This swaps the two: dc1 becomes paused and dc2 resumed.
	EXPECT_TRUE(Request(Method::DATACONSUMER_RESUME, "dc2")->Accepted());
	EXPECT_TRUE(NewEvents().empty());

	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1", send({ .data = bytes("b"), .ppid = 2u }));
	// Only dc2 receives ppid 2, since dc1 is now paused.
	EXPECT_EQ(NewMessages(), (std::map<std::string, std::vector<uint32_t>> { { "dc2", { 2u } } }));

	// A paused data consumer neither counts nor sends.
	EXPECT_EQ(
		Get<FBS::DataConsumer::GetStatsResponse>(holder, Method::DATACONSUMER_GET_STATS, "dc1")
			->messagesSent(),
		1u);

	// dc2 is closed through its transport t2 rather than through the router.
	EXPECT_TRUE(Request(
								Method::TRANSPORT_CLOSE_DATA_CONSUMER, "t2",
								[](flatbuffers::FlatBufferBuilder& builder)
								{
									return std::pair {
										Body::Transport_CloseDataConsumerRequest,
										FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, "dc2").Union()
									};
								})
								->Accepted());
	// Closing a data consumer tells the data producer's side nothing.
	EXPECT_TRUE(NewEvents().empty());
	EXPECT_FALSE(Request(Method::DATACONSUMER_DUMP, "dc2")->Accepted());

	const auto* routerDump = Get<FBS::Router::DumpResponse>(holder, Method::ROUTER_DUMP, "r1");

	// Only dc1 remains related to dp1 in both maps.
	ASSERT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->size(), 1u);
	EXPECT_EQ(
		ToStrings(routerDump->mapDataProducerIdDataConsumerIds()->Get(0)->values()),
		(std::vector<std::string> { "dc1" }));
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->size(), 1u);

	// Closing the producing transport closes the data consumers on it and on
	// the other.
	Consume({ .id = "dcSame", .dataProducerId = "dp1" }, "t1");
	// Discards events up to here, including any from creating dcSame, so only the close events are
	// counted.
	NewEvents();
	EXPECT_TRUE(
		Request(
			Method::ROUTER_CLOSE_TRANSPORT, "r1",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Router_CloseTransportRequest,
													 FBS::Router::CreateCloseTransportRequestDirect(builder, "t1").Union() };
			})
			->Accepted());
	// dc1 on t2 and dcSame on t1 each receive a DATA_PRODUCER_CLOSE event.
	auto closed = NewEvents();

	std::sort(closed.begin(), closed.end());
	EXPECT_EQ(
		closed, (std::vector<std::pair<std::string, Event>> {
							{ "dc1", Event::DATACONSUMER_DATA_PRODUCER_CLOSE },
							{ "dcSame", Event::DATACONSUMER_DATA_PRODUCER_CLOSE } }));
	EXPECT_EQ(
		Get<FBS::DirectTransport::DumpResponse>(holder, Method::TRANSPORT_DUMP, "t2")
			->base()
			->dataConsumerIds()
			->size(),
		0u);
	// Reusing holder releases the earlier router dump. The old pointer is overwritten by this
	// assignment, so it cannot be read afterwards.
	routerDump = Get<FBS::Router::DumpResponse>(holder, Method::ROUTER_DUMP, "r1");
	EXPECT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->size(), 0u);
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->size(), 0u);
}

TEST_F(DataRouting, MessageSizeLimits)
{
	// t1 takes messages of at most 8 bytes; t3 sends at most 4.
	ASSERT_TRUE(Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t3", 4u))
								->Accepted());
	// dp1 is on t1, whose maximum is 8 bytes. dc1 is on t2 and dcSmall on t3.
	Produce({ .id = "dp1" });
	Consume({ .id = "dc1", .dataProducerId = "dp1" });
	Consume({ .id = "dcSmall", .dataProducerId = "dp1" }, "t3");
	// Clears the cursor so only the two sends below are counted.
	NewMessages();

	// Exactly the limit passes, one more byte is refused and not counted.
	this->worker.Notify(
		Event::DATAPRODUCER_SEND, "dp1", send({ .data = std::vector<uint8_t>(8u, 1u), .ppid = 1u }));
	// The 9-byte message exceeds t1's maximum of 8 and is refused. The log line below carries both
	// numbers.
	this->worker.Notify(
		Event::DATAPRODUCER_SEND, "dp1", send({ .data = std::vector<uint8_t>(9u, 1u), .ppid = 2u }));
	EXPECT_TRUE(this->worker.AwaitLog("given message exceeds maxMessageSize value [maxMessageSize:8, "
																		"len:9] [event:dataProducer.send]"));

	// The 8-byte message is too large for the data consumer on t3: dropped
	// with a warning under the "message" tag.
	EXPECT_EQ(NewMessages(), (std::map<std::string, std::vector<uint32_t>> { { "dc1", { 1u } } }));
	EXPECT_TRUE(this->worker.AwaitLog(
		"RTC::DataConsumer::SendMessage() | given message exceeds maxMessageSize value "
		"[maxMessageSize:4, len:8]"));

	std::shared_ptr<ReceivedMessage> holder;

	// Only the 8-byte message counts; the refused 9-byte one adds nothing.
	EXPECT_EQ(
		Get<FBS::DataProducer::GetStatsResponse>(holder, Method::DATAPRODUCER_GET_STATS, "dp1")
			->bytesReceived(),
		8u);
	// dcSmall sent nothing, because 8 bytes exceed t3's maximum of 4.
	EXPECT_EQ(
		Get<FBS::DataConsumer::GetStatsResponse>(holder, Method::DATACONSUMER_GET_STATS, "dcSmall")
			->messagesSent(),
		0u);
	// The transport's maximum is in its dump.
	EXPECT_EQ(
		Get<FBS::DirectTransport::DumpResponse>(holder, Method::TRANSPORT_DUMP, "t3")
			->base()
			->maxMessageSize(),
		4u);

	// Closing the consuming transport takes its data consumer out of the
	// router's relations; the data producer and its other one stay.
	EXPECT_TRUE(
		Request(
			Method::ROUTER_CLOSE_TRANSPORT, "r1",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Router_CloseTransportRequest,
													 FBS::Router::CreateCloseTransportRequestDirect(builder, "t3").Union() };
			})
			->Accepted());

	// After t3 closes, only dc1 remains in each relation map.
	const auto* routerDump = Get<FBS::Router::DumpResponse>(holder, Method::ROUTER_DUMP, "r1");

	ASSERT_EQ(routerDump->mapDataProducerIdDataConsumerIds()->size(), 1u);
	EXPECT_EQ(
		ToStrings(routerDump->mapDataProducerIdDataConsumerIds()->Get(0)->values()),
		(std::vector<std::string> { "dc1" }));
	ASSERT_EQ(routerDump->mapDataConsumerIdDataProducerId()->size(), 1u);
	EXPECT_EQ(routerDump->mapDataConsumerIdDataProducerId()->Get(0)->key()->str(), "dc1");
	EXPECT_FALSE(Request(Method::DATACONSUMER_DUMP, "dcSmall")->Accepted());
}

TEST_F(DataRouting, RequestErrors)
{
	Produce({ .id = "dp1" });
	Consume({ .id = "dc1", .dataProducerId = "dp1" });

	// The cases run in order on one worker. None of them may create anything, as the handler check
	// after the loop confirms. The types 7 and 2 are cast from integers to reach the worker's
	// invalid-type errors. The "taken by another entity" case reuses dc1, a data consumer id, as a
	// data producer id on t2.
	const struct
	{
		const char* name;
		Method method;
		std::string handlerId;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} cases[] = {
		{ "sctp data producer on a direct transport",
			Method::TRANSPORT_PRODUCE_DATA,
			"t1",
			produceData({ .id = "dp2", .type = Type::SCTP, .streamId = 1u }),
			{ false, "TypeError",
				"cannot create a DataProducer of type 'sctp', SCTP not enabled in this Transport "
				"[method:transport.produceData]" } },
		{ "sctp data producer without stream parameters",
			Method::TRANSPORT_PRODUCE_DATA,
			"t1",
			produceData({ .id = "dp2", .type = Type::SCTP }),
			{ false, "TypeError", "missing sctpStreamParameters [method:transport.produceData]" } },
		{ "data producer of an unknown type",
			Method::TRANSPORT_PRODUCE_DATA,
			"t1",
			produceData({ .id = "dp2", .type = static_cast<Type>(7) }),
			{ false, "TypeError", "invalid DataProducer type [type:7] [method:transport.produceData]" } },
		{ "data producer id taken on the transport",
			Method::TRANSPORT_PRODUCE_DATA,
			"t1",
			produceData({ .id = "dp1" }),
			{ false, "Error",
				"a DataProducer with same dataProducerId already exists [method:transport.produceData]" } },
		{ "data producer id taken by another entity",
			Method::TRANSPORT_PRODUCE_DATA,
			"t2",
			produceData({ .id = "dc1" }),
			{ false, "Error",
				"Channel request handler with ID dc1 already exists [method:transport.produceData]" } },
		{ "produceData without its body",
			Method::TRANSPORT_PRODUCE_DATA,
			"t1",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Transport_ProduceDataRequest "
				"[method:transport.produceData]" } },
		{ "sctp data consumer on a direct transport",
			Method::TRANSPORT_CONSUME_DATA,
			"t2",
			consumeData({ .id = "dc2", .dataProducerId = "dp1", .type = Type::SCTP, .streamId = 1u }),
			{ false, "TypeError",
				"cannot create a DataConsumer of type 'sctp', SCTP not enabled in this Transport "
				"[method:transport.consumeData]" } },
		{ "data consumer of an unknown type",
			Method::TRANSPORT_CONSUME_DATA,
			"t2",
			consumeData({ .id = "dc2", .dataProducerId = "dp1", .type = static_cast<Type>(2) }),
			{ false, "TypeError", "invalid DataConsumer type [type:2] [method:transport.consumeData]" } },
		{ "data consumer of an unknown data producer",
			Method::TRANSPORT_CONSUME_DATA,
			"t2",
			consumeData({ .id = "dc2", .dataProducerId = "nope" }),
			{ false, "Error",
				"DataProducer not found [dataProducerId:nope] [method:transport.consumeData]" } },
		{ "data consumer id taken on the transport",
			Method::TRANSPORT_CONSUME_DATA,
			"t2",
			consumeData({ .id = "dc1", .dataProducerId = "dp1" }),
			{ false, "Error",
				"a DataConsumer with same dataConsumerId already exists [method:transport.consumeData]" } },
		{ "buffered amount of a direct data consumer",
			Method::DATACONSUMER_GET_BUFFERED_AMOUNT,
			"dc1",
			nullptr,
			{ false, "TypeError", "invalid DataConsumer type [method:dataConsumer.getBufferedAmount]" } },
		{ "buffered amount threshold of a direct data consumer",
			Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
			"dc1",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				// A threshold of 100 is sent so that the request reaches the type check, which a
				// direct data consumer fails.
				return std::pair {
					Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
					FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, 100u).Union()
				};
			},
			{ false, "TypeError",
				"invalid DataConsumer type [method:dataConsumer.setBufferedAmountLowThreshold]" } },
		{ "send on a direct data consumer",
			Method::DATACONSUMER_SEND,
			"dc1",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				// The Direct helper copies data into the builder during this call, so a local
				// vector is enough.
				const std::vector<uint8_t> data { 1, 2, 3 };

				return std::pair {
					Body::DataConsumer_SendRequest,
					FBS::DataConsumer::CreateSendRequestDirect(builder, 51u, &data).Union()
				};
			},
			{ false, "TypeError", "invalid DataConsumer type [method:dataConsumer.send]" } },
		{ "subchannel request without its body",
			Method::DATACONSUMER_SET_SUBCHANNELS,
			"dc1",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected DataConsumer_SetSubchannelsRequest "
				"[method:dataConsumer.setSubchannels]" } },
		{ "data consumer method on a data producer",
			Method::DATACONSUMER_DUMP,
			"dp1",
			nullptr,
			{ false, "Error", "unknown method 'dataConsumer.dump' [method:dataConsumer.dump]" } },
		{ "data producer method on a data consumer",
			Method::DATAPRODUCER_PAUSE,
			"dc1",
			nullptr,
			{ false, "Error", "unknown method 'dataProducer.pause' [method:dataProducer.pause]" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Each answer must be a refusal with exactly the expected error and reason.
		expectAnswer(Request(c.method, c.handlerId, c.body), c.answer);
	}

	// Nothing of the failed creations is left behind.
	std::shared_ptr<ReceivedMessage> holder;
	const auto* handlers =
		Get<FBS::Worker::DumpResponse>(holder, Method::WORKER_DUMP, "")->channelMessageHandlers();
	// The worker dump lists every id registered as a request handler and as a notification
	// handler.
	auto requestHandlers = ToStrings(handlers->channelRequestHandlers());
	auto notificationHandlers = ToStrings(handlers->channelNotificationHandlers());

	std::sort(requestHandlers.begin(), requestHandlers.end());
	std::sort(notificationHandlers.begin(), notificationHandlers.end());
	// Exactly the ids created by SetUp and this test remain. No dp2 or dc2 is left over from a
	// refused creation.
	EXPECT_EQ(requestHandlers, (std::vector<std::string> { "dc1", "dp1", "r1", "t1", "t2" }));
	// A data consumer takes no notification.
	EXPECT_EQ(notificationHandlers, (std::vector<std::string> { "dp1", "t1", "t2" }));

	// A notification other than "dataProducer.send" reaching a data producer is
	// logged and dropped, and so is one without a message.
	this->worker.Notify(Event::TRANSPORT_SEND_RTCP, "dp1");
	// The data producer receives an event it does not handle. This is checked through the log
	// only, since no answer is given to a notification.
	EXPECT_TRUE(this->worker.AwaitLog("unknown event 'transport.sendRtcp'"));
	// A send notification without a body is logged and ignored.
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp1");
	EXPECT_TRUE(this->worker.AwaitLog("ignoring dataProducer.send without message data"));
	// Neither notification above counted as a received message, so dp1 still reports 0.
	EXPECT_EQ(
		Get<FBS::DataProducer::GetStatsResponse>(holder, Method::DATAPRODUCER_GET_STATS, "dp1")
			->messagesReceived(),
		0u);
}
