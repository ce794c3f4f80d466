// The Worker's requests and notifications, driven through the real channel of
// a worker process.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;

	// The body is built later, when the driver encodes the request, so the id is copied into the
	// lambda; a temporary string passed in stays valid this way.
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

	// Same shape as createRouter; ErrorAnswers also sends createRouter's body to closeRouter to
	// get a body-type error.
	WorkerDriver::RequestBodyBuilder closeRouter(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Worker_CloseRouterRequest,
												 FBS::Worker::CreateCloseRouterRequestDirect(builder, id.c_str()).Union() };
		};
	}

	// A null level or null tags leaves that field out of the request, while a pointer to an empty
	// vector sends an empty list, which clears every tag. Only the pointers are captured, so what
	// they point to must outlive the request.
	WorkerDriver::RequestBodyBuilder
	updateSettings(const char* level, const std::vector<std::string>* tags)
	{
		return [level, tags](flatbuffers::FlatBufferBuilder& builder)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> tagOffsets;

			if (tags)
			{
				// Each tag string is created before the request table is started, as FlatBuffers
				// needs nested objects finished before a table begins.
				for (const auto& tag : *tags)
				{
					tagOffsets.push_back(builder.CreateString(tag));
				}
			}

			return std::pair { Body::Worker_UpdateSettingsRequest,
												 FBS::Worker::CreateUpdateSettingsRequestDirect(
													 builder, level, tags ? &tagOffsets : nullptr)
													 .Union() };
		};
	}

	// Sorting makes the comparison independent of the order in which the dump lists ids.
	std::vector<std::string> sorted(std::vector<std::string> strings)
	{
		std::sort(strings.begin(), strings.end());

		return strings;
	}

	// Each test starts from a worker that has sent its running notification and ends by asking it
	// to close and expecting exit status 0, so a test that leaves it hung or dead fails in
	// TearDown.
	class Worker : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(this->worker.AwaitRunning()); }

		void TearDown() override
		{
			this->worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Sends the request and returns its answer; fails the test when none comes.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			// A missing answer only records a failure here; the null pointer is still returned.
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr) << "no answer";

			return response;
		}

		// Log lines that arrived from index `from` on.
		std::vector<std::string> LogsFrom(size_t from) const
		{
			const auto& logs = this->worker.Logs();

			// min clamps from to the count, so an index past the end yields an empty list instead
			// of an out-of-range iterator.
			return { logs.begin() + static_cast<std::ptrdiff_t>(std::min(from, logs.size())),
							 logs.end() };
		}

		WorkerDriver worker;
	};

	// How one request was answered.
	struct Answer
	{
		// Whether the request succeeded; error then holds the error kind, 'Error' or 'TypeError'
		// in these tests, and reason its text, both empty when accepted.
		bool accepted;
		std::string error;
		std::string reason;
	};

	void expectAnswer(const std::shared_ptr<ReceivedMessage>& response, const Answer& expected)
	{
		// ASSERT here returns only from this helper, so the calling test goes on after a null
		// response.
		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->Accepted(), expected.accepted);
		EXPECT_EQ(response->Error(), expected.error);
		EXPECT_EQ(response->Reason(), expected.reason);
	}
} // namespace

TEST_F(Worker, DumpListsRoutersAndHandlers)
{
	auto response = Request(Method::WORKER_DUMP, "");

	ASSERT_TRUE(response->Accepted());

	// A fresh worker holds no servers, routers or handlers, and this run's dump carries no
	// liburing section.
	const auto* fresh = response->Body<FBS::Worker::DumpResponse>();

	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(fresh->pid(), static_cast<uint32_t>(this->worker.Pid()));
	EXPECT_EQ(fresh->webRtcServerIds()->size(), 0u);
	EXPECT_EQ(fresh->routerIds()->size(), 0u);
	EXPECT_EQ(fresh->channelMessageHandlers()->channelRequestHandlers()->size(), 0u);
	EXPECT_EQ(fresh->channelMessageHandlers()->channelNotificationHandlers()->size(), 0u);
	EXPECT_EQ(fresh->liburing(), nullptr);

	// Each router registers a request handler under its own id, which the second dump shows.
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r2")), { true, "", "" });

	response = Request(Method::WORKER_DUMP, "");

	const auto* dump = response->Body<FBS::Worker::DumpResponse>();

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(sorted(ToStrings(dump->routerIds())), (std::vector<std::string> { "r1", "r2" }));
	EXPECT_EQ(
		sorted(ToStrings(dump->channelMessageHandlers()->channelRequestHandlers())),
		(std::vector<std::string> { "r1", "r2" }));
	// Routers take no notifications.
	EXPECT_EQ(dump->channelMessageHandlers()->channelNotificationHandlers()->size(), 0u);
}

TEST_F(Worker, ResourceUsage)
{
	const auto response = Request(Method::WORKER_GET_RESOURCE_USAGE, "");

	ASSERT_TRUE(response->Accepted());

	const auto* usage = response->Body<FBS::Worker::ResourceUsageResponse>();

	ASSERT_NE(usage, nullptr);
	// A running process has a resident set and has faulted pages in.
	EXPECT_GT(usage->ruMaxrss(), 0u);
	EXPECT_GT(usage->ruMinflt(), 0u);
}

TEST_F(Worker, UpdateSettingsChangesLevelAndTags)
{
	// 'unknown-tag' is not a tag name and is passed over without an error, as the accepted first
	// step shows.
	const std::vector<std::string> info { "info", "unknown-tag" };
	const std::vector<std::string> none;
	// Printed at debug level with only the info tag set and the default ports and field trials.
	const std::vector<std::string> configuration {
		"DSettings::PrintConfiguration() | <configuration>",
		"DSettings::PrintConfiguration() |   logLevel: debug",
		"DSettings::PrintConfiguration() |   logTags: info",
		"DSettings::PrintConfiguration() |   rtcMinPort: 10000",
		"DSettings::PrintConfiguration() |   rtcMaxPort: 59999",
		"DSettings::PrintConfiguration() |   libwebrtcFieldTrials: "
		"WebRTC-Bwe-AlrLimitedBackoff/Enabled/",
		"DSettings::PrintConfiguration() | </configuration>"
	};

	// The steps share one worker and run in order, so each sees what earlier steps left: the first
	// sets the info tag but prints nothing at the default level, then 'DEBUG' is lowered to debug
	// and the configuration prints with that tag.
	const struct
	{
		const char* name;
		const char* level;
		const std::vector<std::string>* tags;
		Answer answer;
		// Configuration lines written while handling the request.
		std::vector<std::string> lines;
	} steps[] = {
		// At the default level "error" nothing is printed.
		{ "tags only", nullptr, &info, { true, "", "" }, {} },
		{ "level in capitals", "DEBUG", nullptr, { true, "", "" }, configuration },
		// An unknown level applies nothing of the request: the tags stay.
		{ "unknown level",
			"verbose",
			&none,
			{ false, "TypeError", "invalid value 'verbose' for logLevel" },
			{ "ESettings::SetLogLevel() | throwing QuorvelTypeError: invalid value 'verbose' for "
				"logLevel" } },
		{ "neither field", nullptr, nullptr, { true, "", "" }, configuration },
		// An empty list clears the tags, so the configuration is no longer printed.
		{ "empty tag list", nullptr, &none, { true, "", "" }, {} },
		{ "level none", "none", nullptr, { true, "", "" }, {} },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		// Counting lines first lets each step compare only what its own request wrote.
		const size_t before = this->worker.Logs().size();

		expectAnswer(
			Request(Method::WORKER_UPDATE_SETTINGS, "", updateSettings(step.level, step.tags)),
			step.answer);
		// Lines written while handling a request arrive before its answer.
		EXPECT_EQ(LogsFrom(before), step.lines);
	}
}

TEST_F(Worker, RouterLifecycle)
{
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });

	// A new router starts with no transports, observers or producer-consumer mappings.
	const auto dump = Request(Method::ROUTER_DUMP, "r1");

	ASSERT_TRUE(dump->Accepted());

	const auto* router = dump->Body<FBS::Router::DumpResponse>();

	ASSERT_NE(router, nullptr);
	EXPECT_EQ(router->id()->str(), "r1");
	EXPECT_EQ(router->transportIds()->size(), 0u);
	EXPECT_EQ(router->rtpObserverIds()->size(), 0u);
	EXPECT_EQ(router->mapProducerIdConsumerIds()->size(), 0u);
	EXPECT_EQ(router->mapConsumerIdProducerId()->size(), 0u);

	// A second create with the same id is refused.
	expectAnswer(
		Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")),
		{ false, "Error", "a Router with same routerId already exists [method:worker.createRouter]" });
	// The first one is untouched.
	EXPECT_TRUE(Request(Method::ROUTER_DUMP, "r1")->Accepted());

	// Closing also unregisters the request handler, so a second close and a router dump both fail
	// and the id can be used again.
	expectAnswer(Request(Method::WORKER_CLOSE_ROUTER, "", closeRouter("r1")), { true, "", "" });
	expectAnswer(
		Request(Method::WORKER_CLOSE_ROUTER, "", closeRouter("r1")),
		{ false, "Error", "Router not found [method:worker.closeRouter]" });
	expectAnswer(
		Request(Method::ROUTER_DUMP, "r1"),
		{ false, "Error", "Channel request handler with ID r1 not found [method:router.dump]" });
	// The id is free again.
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });
}

TEST_F(Worker, ErrorAnswers)
{
	// r1 exists so the router cases reach the router itself instead of failing the handler lookup.
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });

	// A valid close-transport body, used both with its own method for a transport that does not
	// exist and as the wrong body for createPlainTransport.
	const auto closeTransport = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return std::pair { Body::Router_CloseTransportRequest,
											 FBS::Router::CreateCloseTransportRequestDirect(builder, "t1").Union() };
	};

	const struct
	{
		const char* name;
		Method method;
		const char* handlerId;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} cases[] = {
		{ "no handler with that id",
			Method::TRANSPORT_DUMP,
			"t1",
			nullptr,
			{ false, "Error", "Channel request handler with ID t1 not found [method:transport.dump]" } },
		{ "a router request naming nothing",
			Method::ROUTER_CLOSE_TRANSPORT,
			"r1",
			closeTransport,
			{ false, "Error", "Transport not found [method:router.closeTransport]" } },
		// The router's own TypeError, with the suffix of the forwarded method.
		{ "a router method without its body",
			Method::ROUTER_CLOSE_TRANSPORT,
			"r1",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Router_CloseTransportRequest "
				"[method:router.closeTransport]" } },
		{ "a router method with another body",
			Method::ROUTER_CREATE_PLAIN_TRANSPORT,
			"r1",
			closeTransport,
			{ false, "TypeError",
				"missing or wrong request body, expected Router_CreatePlainTransportRequest "
				"[method:router.createPlainTransport]" } },
		{ "a method the router does not serve",
			Method::PRODUCER_DUMP,
			"r1",
			nullptr,
			{ false, "Error", "unknown method [method:producer.dump]" } },
		{ "create router without body",
			Method::WORKER_CREATE_ROUTER,
			"",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Worker_CreateRouterRequest "
				"[method:worker.createRouter]" } },
		{ "close router with another body",
			Method::WORKER_CLOSE_ROUTER,
			"",
			createRouter("r1"),
			{ false, "TypeError",
				"missing or wrong request body, expected Worker_CloseRouterRequest "
				"[method:worker.closeRouter]" } },
		{ "update settings without body",
			Method::WORKER_UPDATE_SETTINGS,
			"",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Worker_UpdateSettingsRequest" } },
		{ "create WebRTC server without body",
			Method::WORKER_CREATE_WEBRTC_SERVER,
			"",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Worker_CreateWebRtcServerRequest "
				"[method:worker.createWebRtcServer]" } },
		{ "create WebRTC server without listen infos",
			Method::WORKER_CREATE_WEBRTC_SERVER,
			"",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				// An empty vector makes the array present but empty, which gets its own TypeError,
				// distinct from a missing body.
				const std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> listenInfos;

				return std::pair {
					Body::Worker_CreateWebRtcServerRequest,
					FBS::Worker::CreateCreateWebRtcServerRequestDirect(builder, "s1", &listenInfos).Union()
				};
			},
			{ false, "TypeError",
				"wrong listenInfos (empty array) [method:worker.createWebRtcServer]" } },
		{ "close WebRTC server without body",
			Method::WORKER_CLOSE_WEBRTC_SERVER,
			"",
			nullptr,
			{ false, "TypeError",
				"missing or wrong request body, expected Worker_CloseWebRtcServerRequest "
				"[method:worker.closeWebRtcServer]" } },
		{ "close WebRTC server",
			Method::WORKER_CLOSE_WEBRTC_SERVER,
			"",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				// A well-formed close naming a server id that was never created.
				return std::pair {
					Body::Worker_CloseWebRtcServerRequest,
					FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "s1").Union()
				};
			},
			{ false, "Error", "WebRtcServer not found [method:worker.closeWebRtcServer]" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		expectAnswer(Request(c.method, c.handlerId, c.body), c.answer);
	}
}

TEST_F(Worker, UnknownMethodIsAnsweredOnce)
{
	// 68 is cast to Method as a value the worker rejects; the log line checked below names it.
	const auto unknown = static_cast<Method>(68);
	// SendRequest returns the request id without waiting, so the answer is awaited by that id.
	const uint32_t id = this->worker.SendRequest(unknown, "");

	expectAnswer(this->worker.AwaitResponse(id), { false, "Error", "unknown method" });

	// The next request is handled, and by then a second answer would have come.
	EXPECT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted());

	const auto& received = this->worker.Received();
	// Counts every response carrying this id among all messages received so far.
	const auto answers = std::count_if(
		received.begin(), received.end(),
		[id](const auto& message) { return message->Response() && message->Response()->id() == id; });

	EXPECT_EQ(answers, 1);

	const auto& logs = this->worker.Logs();

	// The rejection is also logged, with the raw value in quotes.
	EXPECT_NE(
		std::find(
			logs.begin(), logs.end(),
			"EChannel::ChannelRequest::ChannelRequest() | throwing QuorvelError: unknown method '68'"),
		logs.end());
}

TEST_F(Worker, NotificationErrorsAreLoggedNotAnswered)
{
	// A valid Producer_SendNotification body with three arbitrary bytes, so the failure comes from
	// the missing handler, not from the body.
	const auto sendBody = [](flatbuffers::FlatBufferBuilder& builder)
	{
		const std::vector<uint8_t> data { 1, 2, 3 };

		return std::pair { FBS::Notification::Body::Producer_SendNotification,
											 FBS::Producer::CreateSendNotificationDirect(builder, &data).Union() };
	};

	const struct
	{
		const char* name;
		FBS::Notification::Event event;
		const char* handlerId;
		WorkerDriver::NotificationBodyBuilder body;
		std::string line;
	} cases[] = {
		{ "event the worker does not take", FBS::Notification::Event::WORKER_RUNNING, "x", nullptr,
			"EChannel::ChannelSocket::OnConsumerSocketMessage() | notification failed: unknown event "
			"'4'" },
		{ "no handler with that id", FBS::Notification::Event::PRODUCER_SEND, "p1", sendBody,
			"EChannel::ChannelSocket::OnConsumerSocketMessage() | notification failed: Channel "
			"notification handler with ID p1 not found [event:producer.send]" },
		// A router registers no notification handler.
		{ "a router id", FBS::Notification::Event::TRANSPORT_SEND_RTCP, "r1", nullptr,
			"EChannel::ChannelSocket::OnConsumerSocketMessage() | notification failed: Channel "
			"notification handler with ID r1 not found [event:transport.sendRtcp]" },
	};

	// r1 exists, so the 'a router id' case names a live object that still has no notification
	// handler.
	expectAnswer(Request(Method::WORKER_CREATE_ROUTER, "", createRouter("r1")), { true, "", "" });

	// Message count before the notifications; it must not grow, since notification failures are
	// only logged.
	const size_t received = this->worker.Received().size();

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->worker.Notify(c.event, c.handlerId, c.body);
		// Waiting for each line orders the cases: the next notification goes out only after the
		// previous one was handled.
		EXPECT_TRUE(this->worker.AwaitLog(c.line));
	}

	EXPECT_EQ(this->worker.Received().size(), received) << "notifications are never answered";
	// The worker still answers requests after the failed notifications.
	EXPECT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted());
}
