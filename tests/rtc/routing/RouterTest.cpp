// Routers and direct transports driven through the real channel of a worker
// process: creating and closing transports and observers, dumps, statistics,
// trace-event and bitrate-limit requests, RTCP given over the channel, and
// closing a router with its transports.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;

	// Returns a builder, not a body: the driver calls it when it builds the request. The id is
	// captured by value, so it stays valid after this function returns and the caller's string is
	// gone.
	WorkerDriver::RequestBodyBuilder createRouter(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Worker_CreateRouterRequest,
				FBS::Worker::CreateCreateRouterRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	// The defaults (262144 bytes, no SCTP) give a transport that is accepted. Tests pass 1024 to
	// see the size echoed back, or enableSctp true to get the TypeError that direct transports
	// raise.
	WorkerDriver::RequestBodyBuilder createDirectTransport(
		const std::string& id, uint32_t maxMessageSize = 262144u, bool enableSctp = false)
	{
		return [id, maxMessageSize, enableSctp](flatbuffers::FlatBufferBuilder& builder)
		{
			// The table builder is used so that direct, maxMessageSize and enableSctp can each be
			// set; Transport::CreateOptions would leave them at their defaults.
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);
			base.add_maxMessageSize(maxMessageSize);
			base.add_enableSctp(enableSctp);

			// FlatBuffers forbids building a second object while a table is open, so base must be
			// finished before the DirectTransport options that point to it are created.
			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			return std::pair {
				Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// Only reaches the router's error paths here: every option but the listen server is a default,
	// and the server id given is always one the worker does not know.
	WorkerDriver::RequestBodyBuilder
	createWebRtcTransportWithServer(const std::string& id, const std::string& webRtcServerId)
	{
		return [id, webRtcServerId](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = FBS::Transport::CreateOptions(builder);
			const auto listenServer =
				FBS::WebRtcTransport::CreateListenServerDirect(builder, webRtcServerId.c_str());
			const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
				builder, base, FBS::WebRtcTransport::ListenMode::ListenServer, listenServer.Union());

			return std::pair {
				Body::Router_CreateWebRtcTransportRequest,
				FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// Used both for closes that succeed and for closes of ids that are already gone or never
	// existed; the router answers each of these differently.
	WorkerDriver::RequestBodyBuilder closeTransport(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Router_CloseTransportRequest,
				FBS::Router::CreateCloseTransportRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	// Takes the list by value and returns it sorted, so handler ids compare equal whatever order
	// the worker's registry lists them in.
	std::vector<std::string> sorted(std::vector<std::string> strings)
	{
		std::sort(strings.begin(), strings.end());

		return strings;
	}

	// How one request was answered.
	struct Answer
	{
		// False when the worker refused the request.
		bool accepted;
		// The error class the worker reports, such as "Error" or "TypeError"; empty when accepted.
		std::string error;
		// The message text, ending in "[method:...]" with the method's name; empty when accepted.
		std::string reason;
	};

	// The ASSERT leaves only this helper when there is no answer. The test goes on to its next
	// step, and the three field checks are skipped.
	void expectAnswer(const std::shared_ptr<ReceivedMessage>& response, const Answer& expected)
	{
		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->Accepted(), expected.accepted);
		EXPECT_EQ(response->Error(), expected.error);
		EXPECT_EQ(response->Reason(), expected.reason);
	}

	// Each test gets its own worker process and a router "r1" in it, so ids and counters start
	// fresh every time.
	class Router : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// A fatal failure in SetUp makes gtest skip the test body, so no request is sent to a
			// worker that never came up.
			ASSERT_TRUE(this->worker.AwaitRunning());
			expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });
		}

		void TearDown() override
		{
			// Whatever is still open goes with the worker.
			this->worker.Notify(Event::WORKER_CLOSE, "");
			// Closing the worker also closes everything a test left open. A nonzero result from
			// Wait fails the test even when the body passed.
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Reports a missing answer as a non-fatal failure, but still returns what came back, so
		// the caller's own checks say which step had no answer.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr) << "no answer";

			return response;
		}

		// The handler ids of requests and of notifications in the worker dump.
		std::pair<std::vector<std::string>, std::vector<std::string>> Handlers()
		{
			// Handler ids come from the worker's dump: every router and transport takes requests
			// under its id, and only transports also take notifications.
			const auto response = Request(Method::WORKER_DUMP, "");
			const auto* handlers = response->Body<FBS::Worker::DumpResponse>()->channelMessageHandlers();

			return { sorted(ToStrings(handlers->channelRequestHandlers())),
							 sorted(ToStrings(handlers->channelNotificationHandlers())) };
		}

		// The returned pointer reads into the message's buffer, so the caller's holder must keep
		// the message alive. Reusing the holder for a later request makes earlier pointers from it
		// invalid.
		const FBS::Transport::Stats*
		Stats(std::shared_ptr<ReceivedMessage>& holder, const std::string& id)
		{
			holder = Request(Method::TRANSPORT_GET_STATS, id);

			EXPECT_TRUE(holder->Accepted()) << holder->Reason();

			// Read as a DirectTransport response because every transport these tests query is a
			// direct one.
			return holder->Body<FBS::DirectTransport::GetStatsResponse>()->base();
		}

		// Follows the same holder rule as Stats: the dump is valid only until the holder is given
		// another message.
		const FBS::Transport::Dump*
		Dump(std::shared_ptr<ReceivedMessage>& holder, const std::string& id)
		{
			holder = Request(Method::TRANSPORT_DUMP, id);

			EXPECT_TRUE(holder->Accepted()) << holder->Reason();

			return holder->Body<FBS::DirectTransport::DumpResponse>()->base();
		}

		// Warnings of the tags the direct transport writes under.
		WorkerDriver worker { { "--logLevel=warn", "--logTags=rtp", "--logTags=rtcp" } };
	};
} // namespace

TEST_F(Router, CreateDumpAndCloseDirectTransport)
{
	// Creating a transport answers with its dump, so its options can be checked without a separate
	// request.
	const auto created =
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1", 1024u));

	ASSERT_TRUE(created->Accepted()) << created->Reason();

	const auto* fresh = created->Body<FBS::DirectTransport::DumpResponse>();

	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(fresh->base()->id()->str(), "t1");
	EXPECT_TRUE(fresh->base()->direct());
	// A direct transport takes its message size from the options.
	EXPECT_EQ(fresh->base()->maxMessageSize(), 1024u);

	// Keeps the dump's message alive while its fields are read below.
	std::shared_ptr<ReceivedMessage> holder;
	const auto* dump = Dump(holder, "t1");

	EXPECT_EQ(dump->id()->str(), "t1");
	EXPECT_EQ(dump->producerIds()->size(), 0u);
	EXPECT_EQ(dump->consumerIds()->size(), 0u);
	EXPECT_EQ(dump->mapSsrcConsumerId()->size(), 0u);
	EXPECT_EQ(dump->mapRtxSsrcConsumerId()->size(), 0u);
	EXPECT_EQ(dump->dataProducerIds()->size(), 0u);
	EXPECT_EQ(dump->dataConsumerIds()->size(), 0u);
	EXPECT_EQ(dump->rtpListener()->ssrcTable()->size(), 0u);
	EXPECT_EQ(dump->rtpListener()->midTable()->size(), 0u);
	EXPECT_EQ(dump->rtpListener()->ridTable()->size(), 0u);
	// Nothing learnt yet.
	EXPECT_FALSE(dump->recvRtpHeaderExtensions()->mid().has_value());
	EXPECT_FALSE(dump->recvRtpHeaderExtensions()->transportWideCc01().has_value());
	EXPECT_EQ(dump->traceEventTypes()->size(), 0u);
	EXPECT_EQ(dump->sctpParameters(), nullptr);
	EXPECT_FALSE(dump->sctpState().has_value());
	EXPECT_EQ(dump->sctpListener(), nullptr);

	// Keeps the router dump's message named, so the pointer taken from it stays valid for every
	// check that follows.
	const auto routerDump = Request(Method::ROUTER_DUMP, "r1");
	const auto* router = routerDump->Body<FBS::Router::DumpResponse>();

	ASSERT_NE(router, nullptr);
	EXPECT_EQ(ToStrings(router->transportIds()), (std::vector<std::string> { "t1" }));
	EXPECT_EQ(router->rtpObserverIds()->size(), 0u);
	EXPECT_EQ(router->mapProducerIdConsumerIds()->size(), 0u);
	EXPECT_EQ(router->mapConsumerIdProducerId()->size(), 0u);
	EXPECT_EQ(router->mapProducerIdObserverIds()->size(), 0u);
	EXPECT_EQ(router->mapDataProducerIdDataConsumerIds()->size(), 0u);
	EXPECT_EQ(router->mapDataConsumerIdDataProducerId()->size(), 0u);

	// A transport takes requests and notifications under its id.
	EXPECT_EQ(
		Handlers(),
		std::pair(std::vector<std::string> { "r1", "t1" }, std::vector<std::string> { "t1" }));

	// The first close is accepted and removes t1 from the router and from the channel registry.
	expectAnswer(
		Request(Method::ROUTER_CLOSE_TRANSPORT, "r1", closeTransport("t1")), { true, "", "" });
	// The second close reaches the router, which no longer knows t1.
	expectAnswer(
		Request(Method::ROUTER_CLOSE_TRANSPORT, "r1", closeTransport("t1")),
		{ false, "Error", "Transport not found [method:router.closeTransport]" });
	// A request to t1 now fails in the channel itself, because no handler is registered under that
	// id. The router or transport code is never reached.
	expectAnswer(
		Request(Method::TRANSPORT_DUMP, "t1"),
		{ false, "Error", "Channel request handler with ID t1 not found [method:transport.dump]" });
	// Only the router's own request handler is left; t1 is gone from both lists.
	EXPECT_EQ(Handlers(), std::pair(std::vector<std::string> { "r1" }, std::vector<std::string> {}));
	EXPECT_EQ(
		Request(Method::ROUTER_DUMP, "r1")->Body<FBS::Router::DumpResponse>()->transportIds()->size(),
		0u);
}

TEST_F(Router, RouterErrors)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());

	// "o1" names an observer that no test ever creates, so closing it can only fail.
	const auto closeRtpObserver = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Router_CloseRtpObserverRequest,
											 FBS::Router::CreateCloseRtpObserverRequestDirect(builder, "o1").Union() };
	};

	// Each case is sent to r1 in order. Only the first case needs t1 to exist already; the other
	// cases depend on nothing earlier in the table.
	const struct
	{
		const char* name;
		Method method;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} cases[] = {
		{ "duplicate transport id",
			Method::ROUTER_CREATE_DIRECT_TRANSPORT,
			createDirectTransport("t1"),
			{ false, "Error",
				"a Transport with same id already exists [method:router.createDirectTransport]" } },
		// The transport id is tested before the server is looked for.
		{ "duplicate transport id with a wrong server",
			Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
			createWebRtcTransportWithServer("t1", "nope"),
			{ false, "Error",
				"a Transport with same id already exists "
				"[method:router.createWebRtcTransportWithServer]" } },
		{ "wrong server",
			Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
			createWebRtcTransportWithServer("t2", "nope"),
			{ false, "Error",
				"wrong webRtcServerId (no associated WebRtcServer found) "
				"[method:router.createWebRtcTransportWithServer]" } },
		// An id taken by any entity of the worker is refused by the registry.
		{ "id of the router itself",
			Method::ROUTER_CREATE_DIRECT_TRANSPORT,
			createDirectTransport("r1"),
			{ false, "Error",
				"Channel request handler with ID r1 already exists "
				"[method:router.createDirectTransport]" } },
		{ "SCTP on a direct transport",
			Method::ROUTER_CREATE_DIRECT_TRANSPORT,
			createDirectTransport("t3", 262144u, true),
			{ false, "TypeError",
				"cannot enable SCTP in a direct Transport [method:router.createDirectTransport]" } },
		{ "close an unknown observer",
			Method::ROUTER_CLOSE_RTP_OBSERVER,
			closeRtpObserver,
			{ false, "Error", "RtpObserver not found [method:router.closeRtpObserver]" } },
		{ "close an unknown transport",
			Method::ROUTER_CLOSE_TRANSPORT,
			closeTransport("t9"),
			{ false, "Error", "Transport not found [method:router.closeTransport]" } },
		{ "a method the router does not serve",
			Method::TRANSPORT_DUMP,
			nullptr,
			{ false, "Error", "unknown method [method:transport.dump]" } },
	};

	// SCOPED_TRACE attaches the case's name to any failure, and the expected reason shows which
	// check refused it.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		expectAnswer(Request(c.method, "r1", c.body), c.answer);
	}

	// Nothing of the failed creations is left, and t1 is untouched.
	EXPECT_EQ(
		Handlers(),
		std::pair(std::vector<std::string> { "r1", "t1" }, std::vector<std::string> { "t1" }));
	EXPECT_EQ(
		ToStrings(
			Request(Method::ROUTER_DUMP, "r1")->Body<FBS::Router::DumpResponse>()->transportIds()),
		(std::vector<std::string> { "t1" }));
}

// Every close names "x", which is not a producer, consumer, data producer or data consumer of t1.
TEST_F(Router, TransportRequestErrors)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());

	const auto closeProducer = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Transport_CloseProducerRequest,
											 FBS::Transport::CreateCloseProducerRequestDirect(builder, "x").Union() };
	};
	const auto closeConsumer = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Transport_CloseConsumerRequest,
											 FBS::Transport::CreateCloseConsumerRequestDirect(builder, "x").Union() };
	};
	const auto closeDataProducer = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Transport_CloseDataProducerRequest,
											 FBS::Transport::CreateCloseDataProducerRequestDirect(builder, "x").Union() };
	};
	const auto closeDataConsumer = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Transport_CloseDataConsumerRequest,
											 FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, "x").Union() };
	};

	// The same id "x" gets a reason naming its own kind in each close case. Connect and restartIce
	// are refused as methods the direct transport does not know, while the bodyless cases fail on
	// their missing body.
	const struct
	{
		const char* name;
		Method method;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} cases[] = {
		{ "close an unknown producer",
			Method::TRANSPORT_CLOSE_PRODUCER,
			closeProducer,
			{ false, "Error", "Producer not found [method:transport.closeProducer]" } },
		{ "close an unknown consumer",
			Method::TRANSPORT_CLOSE_CONSUMER,
			closeConsumer,
			{ false, "Error", "Consumer not found [method:transport.closeConsumer]" } },
		{ "close an unknown data producer",
			Method::TRANSPORT_CLOSE_DATA_PRODUCER,
			closeDataProducer,
			{ false, "Error", "DataProducer not found [method:transport.closeDataProducer]" } },
		{ "close an unknown data consumer",
			Method::TRANSPORT_CLOSE_DATA_CONSUMER,
			closeDataConsumer,
			{ false, "Error", "DataConsumer not found [method:transport.closeDataConsumer]" } },
		{ "close request without its body",
			Method::TRANSPORT_CLOSE_PRODUCER,
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Transport_CloseProducerRequest "
				"[method:transport.closeProducer]" } },
		{ "connect on a direct transport",
			Method::TRANSPORT_CONNECT,
			nullptr,
			{ false, "Error", "unknown method 'transport.connect' [method:transport.connect]" } },
		{ "restartIce on a direct transport",
			Method::TRANSPORT_RESTART_ICE,
			nullptr,
			{ false, "Error", "unknown method 'transport.restartIce' [method:transport.restartIce]" } },
		{ "trace events without their body",
			Method::TRANSPORT_ENABLE_TRACE_EVENT,
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Transport_EnableTraceEventRequest "
				"[method:transport.enableTraceEvent]" } },
	};

	// Every case goes to t1's handler, so each failure comes from the transport, not from the
	// router.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		expectAnswer(Request(c.method, "t1", c.body), c.answer);
	}

	std::shared_ptr<ReceivedMessage> holder;

	// After all these refusals t1 still answers, and its dump still shows it.
	EXPECT_EQ(Dump(holder, "t1")->id()->str(), "t1");
}

TEST_F(Router, TraceEventFilter)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());

	using Type = FBS::Transport::TraceEventType;

	// In the first step the request lists BWE before PROBATION, but the dump gives PROBATION
	// first. The dump follows its own order, not the order of the request.
	const struct
	{
		const char* name;
		std::vector<Type> events;
		std::vector<Type> enabled;
	} steps[] = {
		{ "both", { Type::BWE, Type::PROBATION }, { Type::PROBATION, Type::BWE } },
		// The list replaces the previous set; unknown values are ignored.
		{ "bwe and an unknown value", { Type::BWE, static_cast<Type>(7) }, { Type::BWE } },
		{ "empty list", {}, {} },
		{ "probation twice", { Type::PROBATION, Type::PROBATION }, { Type::PROBATION } },
	};

	// Steps run in order, and each one replaces the whole set: after "empty list" nothing is
	// enabled, so the next step starts from nothing.
	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		// A copy that the builder lambda captures by value, so the vector whose address is passed
		// to the Direct create call outlives this loop pass.
		const auto events = step.events;

		expectAnswer(
			Request(
				Method::TRANSPORT_ENABLE_TRACE_EVENT, "t1",
				[events](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						Body::Transport_EnableTraceEventRequest,
						FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &events).Union()
					};
				}),
			{ true, "", "" });

		// Each step gets its own holder, so this step's dump pointer is never replaced by the next
		// step's message.
		std::shared_ptr<ReceivedMessage> holder;
		const auto* dump = Dump(holder, "t1");
		std::vector<Type> enabled;

		// The dump stores the types as their underlying values, so each one is cast back for
		// comparison with the expected list.
		for (const auto type : *dump->traceEventTypes())
		{
			enabled.push_back(static_cast<Type>(type));
		}

		EXPECT_EQ(enabled, step.enabled);
	}
}

TEST_F(Router, BitrateLimits)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());

	std::shared_ptr<ReceivedMessage> holder;
	// This first read comes before any limit is set. The pointer stays valid only until holder is
	// reused at the later Stats call.
	const auto* fresh = Stats(holder, "t1");

	// No limit is set and no congestion control runs yet.
	EXPECT_FALSE(fresh->maxIncomingBitrate().has_value());
	EXPECT_FALSE(fresh->maxOutgoingBitrate().has_value());
	EXPECT_FALSE(fresh->minOutgoingBitrate().has_value());
	EXPECT_FALSE(fresh->availableOutgoingBitrate().has_value());
	EXPECT_FALSE(fresh->availableIncomingBitrate().has_value());
	EXPECT_FALSE(fresh->rtpPacketLossReceived().has_value());
	EXPECT_FALSE(fresh->rtpPacketLossSent().has_value());

	// Each factory takes a bitrate and returns a body builder that holds it, so the steps table
	// can list many values of one request kind.
	const auto setMax = [](uint32_t bitrate)
	{
		return [bitrate](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Transport_SetMaxOutgoingBitrateRequest,
				FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, bitrate).Union()
			};
		};
	};
	const auto setMin = [](uint32_t bitrate)
	{
		return [bitrate](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Transport_SetMinOutgoingBitrateRequest,
				FBS::Transport::CreateSetMinOutgoingBitrateRequest(builder, bitrate).Union()
			};
		};
	};
	// Incoming limits have no floor in the steps below: a value of 1 is accepted.
	const auto setMaxIncoming = [](uint32_t bitrate)
	{
		return [bitrate](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Transport_SetMaxIncomingBitrateRequest,
				FBS::Transport::CreateSetMaxIncomingBitrateRequest(builder, bitrate).Union()
			};
		};
	};

	// The worker appends the method's name to each reason, so every expected message ends with one
	// of these suffixes.
	const std::string maxSuffix = " [method:transport.setMaxOutgoingBitrate]";
	const std::string minSuffix = " [method:transport.setMinOutgoingBitrate]";

	// In order: each accepted value bounds the later ones; a refused one
	// changes nothing.
	const struct
	{
		const char* name;
		Method method;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} steps[] = {
		{ "max below the floor",
			Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE,
			setMax(29999u),
			{ false, "TypeError", "bitrate must be >= 30000 or 0 (unlimited)" + maxSuffix } },
		{ "min below the floor",
			Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE,
			setMin(1u),
			{ false, "TypeError", "bitrate must be >= 30000 or 0 (unlimited)" + minSuffix } },
		{ "min at the floor",
			Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE,
			setMin(30000u),
			{ true, "", "" } },
		{ "min", Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE, setMin(100000u), { true, "", "" } },
		{ "max below min",
			Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE,
			setMax(99999u),
			{ false, "TypeError",
				"bitrate must be >= current min outgoing bitrate (100000) or 0 (unlimited)" + maxSuffix } },
		{ "max equal to min",
			Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE,
			setMax(100000u),
			{ true, "", "" } },
		{ "max", Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE, setMax(200000u), { true, "", "" } },
		{ "min above max",
			Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE,
			setMin(200001u),
			{ false, "TypeError",
				"bitrate must be <= current max outgoing bitrate (200000) or 0 (unlimited)" + minSuffix } },
		{ "max incoming takes any value",
			Method::TRANSPORT_SET_MAX_INCOMING_BITRATE,
			setMaxIncoming(1u),
			{ true, "", "" } },
	};

	// Order matters. For example, max 99999 is refused only because min was set to 100000 two
	// steps earlier. Max 100000 is accepted because the bound is inclusive, and min 200001 is
	// refused against the max of 200000.
	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		expectAnswer(Request(step.method, "t1", step.body), step.answer);
	}

	// Reusing holder replaces the message that fresh read from, so fresh must not be used after
	// this line.
	const auto* limited = Stats(holder, "t1");

	// These are the last accepted values. The refused steps in between changed nothing.
	EXPECT_EQ(limited->maxIncomingBitrate(), flatbuffers::Optional<uint32_t>(1u));
	EXPECT_EQ(limited->maxOutgoingBitrate(), flatbuffers::Optional<uint32_t>(200000u));
	EXPECT_EQ(limited->minOutgoingBitrate(), flatbuffers::Optional<uint32_t>(100000u));

	// 0 lifts a limit, whatever the other one is.
	expectAnswer(
		Request(Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE, "t1", setMax(0u)), { true, "", "" });
	// With max lifted by 0, a min of 500000 is accepted, although it is above the 200000 max that
	// held before.
	expectAnswer(
		Request(Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE, "t1", setMin(500000u)), { true, "", "" });

	const auto* lifted = Stats(holder, "t1");

	// A max of 0 shows up as no value at all, not as 0.
	EXPECT_FALSE(lifted->maxOutgoingBitrate().has_value());
	EXPECT_EQ(lifted->minOutgoingBitrate(), flatbuffers::Optional<uint32_t>(500000u));
}

TEST_F(Router, SendRtcpSizeLimit)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());

	// Notifications get no answer, so the test learns what happened from the worker's log lines
	// and from later statistics.
	const auto sendRtcp = [this](const std::vector<uint8_t>& data)
	{
		this->worker.Notify(
			Event::TRANSPORT_SEND_RTCP, "t1",
			[data](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair {
					FBS::Notification::Body::Transport_SendRtcpNotification,
					FBS::Transport::CreateSendRtcpNotificationDirect(builder, &data).Union()
				};
			});
	};

	// 200 receiver reports without report blocks: 1,600 bytes of valid RTCP.
	std::vector<uint8_t> largest;

	// Each 8-byte report has version 2 and no blocks in its first byte, packet type 201, and a
	// length field of 1, which means two 32-bit words. The last byte makes each sender SSRC
	// differ. 200 reports of 8 bytes give 1,600 bytes.
	for (int i = 0; i < 200; ++i)
	{
		largest.insert(
			largest.end(), { 0x80, 201, 0x00, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(i) });
	}

	ASSERT_EQ(largest.size(), 1600u);

	// One extra byte gives 1,601 bytes, which is past the limit. The warning below reports exactly
	// that length.
	std::vector<uint8_t> tooLarge = largest;

	tooLarge.push_back(0x00);

	// Log lines before this point are left out of the count of size warnings further down.
	const size_t before = this->worker.Logs().size();

	sendRtcp(tooLarge);
	// Waiting on the log is the only way to know the worker has handled the notification.
	EXPECT_TRUE(this->worker.AwaitLog("given RTCP packet exceeds maximum size [len:1601]"));

	sendRtcp(largest);
	// A first byte of 0 gives RTP version 0, which the RTCP parser refuses.
	sendRtcp({ 0x00, 0x00, 0x00, 0x00 });
	// Seeing this line means the worker has also handled the 1,600-byte packet sent before it,
	// since the notifications are handled in order.
	EXPECT_TRUE(this->worker.AwaitLog("received data is not a valid RTCP compound or single packet"));

	// Without a body there is nothing to read or count.
	this->worker.Notify(Event::TRANSPORT_SEND_RTCP, "t1");
	// This body-less notification is logged and then skipped, so it adds nothing to the byte
	// counts.
	EXPECT_TRUE(this->worker.AwaitLog("ignoring transport.sendRtcp without RTCP data"));

	std::shared_ptr<ReceivedMessage> holder;
	// The counters are read only after the last log line, when all notifications have been
	// handled.
	const auto* stats = Stats(holder, "t1");

	// Every byte given counts, dropped or not.
	EXPECT_EQ(stats->bytesReceived(), 1601u + 1600u + 4u);
	// RTCP given over the channel counts as received. Nothing was sent by t1.
	EXPECT_EQ(stats->bytesSent(), 0u);
	// None of these bytes count as RTP.
	EXPECT_EQ(stats->rtpBytesReceived(), 0u);

	const auto& logs = this->worker.Logs();
	// The count starts after the earlier log lines, so only warnings from this test's packets are
	// counted.
	const auto sizeWarnings = std::count_if(
		logs.begin() + static_cast<std::ptrdiff_t>(before), logs.end(),
		[](const std::string& line) { return line.find("exceeds maximum size") != std::string::npos; });

	// The 1,600-byte compound is taken.
	EXPECT_EQ(sizeWarnings, 1);
	// Any other event reaching a transport is logged and dropped.
	this->worker.Notify(
		Event::PRODUCER_SEND, "t1",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			// The content does not matter: the transport refuses the event by its type before
			// reading any body.
			const std::vector<uint8_t> data { 1, 2, 3 };

			return std::pair { FBS::Notification::Body::Producer_SendNotification,
												 FBS::Producer::CreateSendNotificationDirect(builder, &data).Union() };
		});
	// The log names the refused event, and the worker keeps running after it.
	EXPECT_TRUE(
		this->worker.AwaitLog("ERTC::Transport::HandleNotification() | unknown event 'producer.send'"));
	// Notifications are never answered.
	EXPECT_TRUE(Request(Method::ROUTER_DUMP, "r1")->Accepted());
}

TEST_F(Router, ClosingRouterClosesItsTransports)
{
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t1"))->Accepted());
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", createDirectTransport("t2"))->Accepted());
	// A second router whose transport must survive when r1 closes.
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r2")), { true, "", "" });
	// t3 lives under r2, and its id must not clash with any transport of r1.
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r2", createDirectTransport("t3"))->Accepted());

	// Transport ids are unique across the worker, not only within a router.
	expectAnswer(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r2", createDirectTransport("t1")),
		{ false, "Error",
			"Channel request handler with ID t1 already exists [method:router.createDirectTransport]" });

	// Every router and transport is registered under its id in one registry for the whole worker.
	EXPECT_EQ(
		Handlers(), std::pair(
									std::vector<std::string> { "r1", "r2", "t1", "t2", "t3" },
									std::vector<std::string> { "t1", "t2", "t3" }));

	// Closing the router goes through the worker, which closes each of the router's transports
	// with it.
	expectAnswer(
		Request(
			Method::WORKER_CLOSE_ROUTER, "",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Worker_CloseRouterRequest,
													 FBS::Worker::CreateCloseRouterRequestDirect(builder, "r1").Union() };
			}),
		{ true, "", "" });

	// t1 and t2 are gone from both handler lists, while r2 and t3 remain.
	EXPECT_EQ(
		Handlers(),
		std::pair(std::vector<std::string> { "r2", "t3" }, std::vector<std::string> { "t3" }));

	// Each closed transport is now unknown to the channel, so even its dump is refused.
	for (const auto* id : { "t1", "t2" })
	{
		SCOPED_TRACE(id);

		expectAnswer(
			Request(Method::TRANSPORT_DUMP, id), { false, "Error",
																						 std::string("Channel request handler with ID ") + id +
																							 " not found [method:transport.dump]" });
	}

	// The ids are free again; r2 and its transport are untouched.
	ASSERT_TRUE(
		Request(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r2", createDirectTransport("t1"))->Accepted());

	// t3's dump proves that r2's transport kept working when r1 closed.
	std::shared_ptr<ReceivedMessage> holder;

	EXPECT_EQ(Dump(holder, "t3")->id()->str(), "t3");
}
