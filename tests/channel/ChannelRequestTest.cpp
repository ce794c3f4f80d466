/*
 * Tests ChannelRequest on a callback-mode channel whose host records every answer. The cases cover
 * the shape of each kind of answer, the method-name table and what lies outside it, and body type
 * checks. They also cover answers after the channel closed and the assertion on a second answer.
 * Make builds a request the way dispatch would, and each answer is read back from the host's
 * frames.
 */
#include "channel/ChannelRequest.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FBS/message_generated.h"

#include "channel/ChannelSocket.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"

namespace
{
	using Method = FBS::Request::Method;

	class ChannelRequest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			// The channel is created after LoopTest::SetUp and reset before LoopTest::TearDown, so
			// it exists only while the loop does.
			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
		}

		void TearDown() override
		{
			this->channel.reset();

			LoopTest::TearDown();
		}

		// A request as the channel's dispatch builds it; `message` keeps the bytes.
		std::unique_ptr<Channel::ChannelRequest> Make(uint32_t id, Method method)
		{
			// The request points into these bytes, and each call overwrites them, so only the
			// request from the latest Make may be used.
			this->message = WorkerDriver::BuildRequest(id, method, "handler", nullptr, false);

			const auto* data = FBS::Message::GetMessage(this->message.data())->body_as_Request();

			return std::make_unique<Channel::ChannelRequest>(this->channel.get(), data);
		}

		std::shared_ptr<ReceivedMessage> OnlyFrame()
		{
			const auto frames = this->host.Frames();

			EXPECT_EQ(frames.size(), 1u);

			// Returns null when nothing arrived so callers can ASSERT_NE instead of dereferencing;
			// the EXPECT_EQ still reports a wrong count.
			return frames.empty() ? nullptr : frames.front();
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::vector<uint8_t> message;
	};
} // namespace

TEST_F(ChannelRequest, Answers)
{
	// Each case answers a fresh request once and lists the fields the response must carry; a null
	// error or reason means the field must be absent.
	const struct
	{
		const char* name;
		uint32_t id;
		void (*answer)(Channel::ChannelRequest* request);
		bool accepted;
		FBS::Response::Body bodyType;
		const char* error;  // null: absent
		const char* reason; // null: absent
	} cases[] = {
		{ "accept", 7u, [](auto* request) { request->Accept(); }, true, FBS::Response::Body::NONE,
			nullptr, nullptr },
		{ "accept with a body", 8u,
			[](auto* request)
			{
				// Built in the shared static bufferBuilder, since the offset passed to Accept only
				// has meaning in that builder.
				auto& builder = Channel::ChannelRequest::bufferBuilder;
				auto usage = FBS::Worker::CreateResourceUsageResponse(builder, 12u);

				request->Accept(FBS::Response::Body::Worker_ResourceUsageResponse, usage);
			},
			true, FBS::Response::Body::Worker_ResourceUsageResponse, nullptr, nullptr },
		{ "error", 9u, [](auto* request) { request->Error("it failed"); }, false,
			FBS::Response::Body::NONE, "Error", "it failed" },
		{ "type error", 10u, [](auto* request) { request->TypeError("bad type"); }, false,
			FBS::Response::Body::NONE, "TypeError", "bad type" },
		{ "error without text", 11u, [](auto* request) { request->Error(); }, false,
			FBS::Response::Body::NONE, "Error", nullptr },
		// Id 0 is the schema default and is left out.
		{ "id 0", 0u, [](auto* request) { request->Accept(); }, true, FBS::Response::Body::NONE,
			nullptr, nullptr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A fresh host and channel per case keep each case's single frame apart.
		ChannelHost caseHost;
		Channel::ChannelSocket caseChannel(ChannelHost::Read, &caseHost, ChannelHost::Write, &caseHost);
		const auto bytes = WorkerDriver::BuildRequest(c.id, Method::WORKER_DUMP, "h", nullptr, false);
		Channel::ChannelRequest request(
			&caseChannel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

		c.answer(&request);

		EXPECT_TRUE(request.IsReplied());

		const auto frames = caseHost.Frames();

		ASSERT_EQ(frames.size(), 1u);

		const auto* response = frames.front()->Response();

		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->id(), c.id);
		EXPECT_EQ(response->accepted(), c.accepted);
		EXPECT_EQ(response->body_type(), c.bodyType);
		// "-" stands for an absent field.
		EXPECT_EQ(response->error() ? response->error()->str() : "-", c.error ? c.error : "-");
		EXPECT_EQ(response->reason() ? response->reason()->str() : "-", c.reason ? c.reason : "-");

		// Id 0 is not written at all.
		if (c.id == 0u)
		{
			// CheckField looks at the vtable, so it tells a field left out from one written as 0.
			EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(response)->CheckField(
				FBS::Response::Response::VT_ID));
		}

		caseChannel.Close();
	}

	// The builder is left empty for the next response.
	EXPECT_EQ(Channel::ChannelRequest::bufferBuilder.GetSize(), 0u);
}

TEST_F(ChannelRequest, MethodTable)
{
	// The test takes RTPOBSERVER_REMOVE_PRODUCER as the last entry of a 68-name table and 68 as a
	// value outside it.
	const auto last = Make(1u, Method::RTPOBSERVER_REMOVE_PRODUCER);

	EXPECT_EQ(last->methodName, "rtpObserver.removeProducer");
	EXPECT_EQ(last->handlerId, "handler");
	EXPECT_EQ(Channel::ChannelRequest::Method2String.size(), 68u);

	// Outside the table: one "unknown method" answer, then the error.
	TestLogSink sink;

	try
	{
		// The constructor answers the unknown method itself before throwing, so the host sees an
		// error response for id 2 although no request object is returned.
		Make(2u, static_cast<Method>(68));
		FAIL() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "unknown method '68'");
	}

	const auto answer = OnlyFrame();

	ASSERT_NE(answer, nullptr);
	EXPECT_EQ(answer->Response()->id(), 2u);
	EXPECT_EQ(answer->Error(), "Error");
	EXPECT_EQ(answer->Reason(), "unknown method");
	// Exactly one log line, prefixed "E" and naming the constructor.
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string> {
			"EChannel::ChannelRequest::ChannelRequest() | throwing QuorvelError: unknown method '68'" });
}

TEST_F(ChannelRequest, GetBodyRefusesAnotherMember)
{
	const auto request = Make(1u, Method::WORKER_CREATE_ROUTER);

	try
	{
		// Make built the request with no body, so asking for CreateRouterRequest throws a type
		// error that names the expected member.
		request->GetBody<FBS::Worker::CreateRouterRequest>();
		FAIL() << "no error";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(
			error.what(), "missing or wrong request body, expected Worker_CreateRouterRequest");
	}
}

TEST_F(ChannelRequest, AnsweringOnAClosedChannelSendsNothing)
{
	const auto request = Make(1u, Method::WORKER_DUMP);

	this->channel->Close();
	// Accept on a closed channel still marks the request replied but writes nothing.
	request->Accept();

	EXPECT_TRUE(request->IsReplied());
	EXPECT_TRUE(this->host.Frames().empty());
}

TEST_F(ChannelRequest, SecondAnswerAborts)
{
	const auto request = Make(1u, Method::WORKER_DUMP);

	request->Accept();

	// EXPECT_DEATH runs the statement in a child process; the message names the method and the
	// failed condition, and Error and Accept both abort after a reply.
	EXPECT_DEATH(
		request->Error("again"), "Channel::ChannelRequest::Error\\(\\) \\| failed assertion "
														 "`!this->replied`: request already replied");
	EXPECT_DEATH(request->Accept(), "request already replied");
}
