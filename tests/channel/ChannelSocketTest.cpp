// Tests ChannelSocket in its two modes, callback mode against a ChannelHost and pipe mode against
// two real pipes. The cases cover the read loop and its wake-ups, message alignment wherever a
// message lies in memory, and rejection of malformed input. They also cover how handler exceptions
// become answers or log lines, the send size limit, log messages, closing from a handler or from
// the peer, and unbinding the logger. QV_CLASS is defined before the includes, so log lines from
// ThrowError in these lambdas carry it as their class name.
#define QV_CLASS "ChannelSocketTest"

#include "channel/ChannelSocket.hpp"

#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FBS/message_generated.h"

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "worker/Logger.hpp"

namespace
{
	using Method = FBS::Request::Method;

	// Records every dispatch; each request is answered by `onRequest`.
	class RecordingListener : public Channel::ChannelSocket::Listener
	{
	public:
		// With a host, each dispatch is also noted in the host's trace, between its read and free
		// entries.
		explicit RecordingListener(ChannelHost* host = nullptr) : trace(host) {}

		void HandleRequest(Channel::ChannelRequest* request) override
		{
			Record("request:" + request->methodName);
			this->onRequest(request);
		}

		void HandleNotification(Channel::ChannelNotification* notification) override
		{
			Record("notification:" + notification->eventName);
			this->onNotification(notification);
		}

		void OnChannelClosed(Channel::ChannelSocket* /*channel*/) override { Record("closed"); }

	public:
		// By default every request is accepted, so each one yields one response frame.
		std::function<void(Channel::ChannelRequest*)> onRequest = [](auto* request)
		{ request->Accept(); };
		std::function<void(Channel::ChannelNotification*)> onNotification = [](auto*) {};
		std::vector<std::string> dispatched;

	private:
		void Record(const std::string& event)
		{
			this->dispatched.push_back(event);

			if (this->trace)
			{
				this->trace->Note(event);
			}
		}

		ChannelHost* trace;
	};

	// Two pipes as a controlling process provides them; the test holds the
	// ends the worker does not.
	class Pipes
	{
	public:
		Pipes()
		{
			int toWorker[2];
			int fromWorker[2];

			// O_CLOEXEC keeps the descriptors out of any child process.
			if (pipe2(toWorker, O_CLOEXEC) != 0 || pipe2(fromWorker, O_CLOEXEC) != 0)
			{
				throw std::runtime_error("pipe2() failed");
			}

			this->workerReads = toWorker[0];
			this->testWrites = toWorker[1];
			this->testReads = fromWorker[0];
			this->workerWrites = fromWorker[1];
		}

		// Only the test's ends are closed here; the worker's ends go with its channel. A test that
		// closes testWrites itself sets it to -1.
		~Pipes()
		{
			close(this->testWrites);
			close(this->testReads);
		}

		void Write(const std::vector<uint8_t>& bytes) const
		{
			// A failed ASSERT returns from Write only, but still fails the test; a short write
			// counts as a failure.
			ASSERT_EQ(
				write(this->testWrites, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
		}

		// The worker's ends belong to its channel once opened.
		int workerReads;
		int workerWrites;
		int testWrites;
		int testReads;
	};

	// Handler id "h" and no body; sizePrefixed adds the 4-byte length prefix that pipe frames
	// carry.
	std::vector<uint8_t> request(uint32_t id, Method method, bool sizePrefixed = false)
	{
		return WorkerDriver::BuildRequest(id, method, "h", nullptr, sizePrefixed);
	}

	// A request whose body holds a double, the widest scalar the schema has.
	std::vector<uint8_t> produceRequest(double value, bool sizePrefixed)
	{
		namespace Rtp = FBS::RtpParameters;

		// Id 7 and handler "t1" are fixed, and only the double and the prefix vary; the empty
		// vectors fill lists the test does not use.
		return WorkerDriver::BuildRequest(
			7, Method::TRANSPORT_PRODUCE, "t1",
			[value](flatbuffers::FlatBufferBuilder& builder)
			{
				const auto doubleValue = Rtp::CreateDouble(builder, value);
				const std::vector<flatbuffers::Offset<Rtp::Parameter>> parameters {
					Rtp::CreateParameterDirect(builder, "x", Rtp::Value::Double, doubleValue.Union())
				};
				const std::vector<flatbuffers::Offset<Rtp::RtpCodecParameters>> codecs {
					Rtp::CreateRtpCodecParametersDirect(builder, "audio/opus", 100, 48000, 2, &parameters)
				};
				const std::vector<flatbuffers::Offset<Rtp::RtpHeaderExtensionParameters>> extensions;
				const std::vector<flatbuffers::Offset<Rtp::RtpEncodingParameters>> encodings;
				const auto rtcp = Rtp::CreateRtcpParametersDirect(builder);
				const auto rtpParameters =
					Rtp::CreateRtpParametersDirect(builder, nullptr, &codecs, &extensions, &encodings, rtcp);
				const std::vector<flatbuffers::Offset<Rtp::CodecMapping>> codecMappings;
				const std::vector<flatbuffers::Offset<Rtp::EncodingMapping>> encodingMappings;
				const auto mapping =
					Rtp::CreateRtpMappingDirect(builder, &codecMappings, &encodingMappings);

				return std::pair { FBS::Request::Body::Transport_ProduceRequest,
													 FBS::Transport::CreateProduceRequestDirect(
														 builder, "p1", Rtp::MediaKind::AUDIO, rtpParameters, mapping)
														 .Union() };
			},
			sizePrefixed);
	}

	double readDouble(const Channel::ChannelRequest* request)
	{
		const auto* produce = request->data->body_as_Transport_ProduceRequest();
		// Follows the path the builder above wrote: first codec, first parameter.
		const auto* parameter = produce->rtpParameters()->codecs()->Get(0)->parameters()->Get(0);

		return parameter->value_as_Double()->value();
	}

	// Builds a message field by field, so that required fields can be left out
	// (the generated builders refuse that).
	std::vector<uint8_t> requestWithoutHandlerId()
	{
		flatbuffers::FlatBufferBuilder builder;
		// Only the id is added, so handlerId is missing; 5 differs from the default 0 and is
		// therefore written.
		const auto start = builder.StartTable();

		builder.AddElement<uint32_t>(FBS::Request::Request::VT_ID, 5u, 0u);

		const flatbuffers::Offset<FBS::Request::Request> request(builder.EndTable(start));

		builder.Finish(
			FBS::Message::CreateMessage(builder, FBS::Message::Body::Request, request.Union()));

		return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
	}

	std::vector<uint8_t> withBody(FBS::Message::Body type)
	{
		flatbuffers::FlatBufferBuilder builder;
		flatbuffers::Offset<void> body;

		// Response and Log are known members that the channel must still discard as input; any
		// other tag gets a Log table under a type the schema does not define.
		switch (type)
		{
			case FBS::Message::Body::Response:
				body = FBS::Response::CreateResponse(builder, 1u, true).Union();
				break;
			case FBS::Message::Body::Log:
				body = FBS::Log::CreateLogDirect(builder, "line").Union();
				break;
			default:
				// A member this schema does not know, over some table.
				body = FBS::Log::CreateLogDirect(builder, "line").Union();
				break;
		}

		builder.Finish(FBS::Message::CreateMessage(builder, type, body));

		return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
	}

	std::vector<uint8_t> createRouterWithWrongTable()
	{
		// The union says CreateRouterRequest, whose required routerId the table lacks.
		return WorkerDriver::BuildRequest(
			3, Method::WORKER_CREATE_ROUTER, "",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				const std::vector<flatbuffers::Offset<flatbuffers::String>> tags;

				return std::pair {
					FBS::Request::Body::Worker_CreateRouterRequest,
					FBS::Worker::CreateUpdateSettingsRequestDirect(builder, nullptr, &tags).Union()
				};
			},
			false);
	}

	class ChannelSocket : public LoopTest
	{
	protected:
		// Builds a callback-mode channel on the fixture's host and attaches the listener; each
		// test closes it itself.
		std::unique_ptr<Channel::ChannelSocket> OpenCallbackChannel(RecordingListener& listener)
		{
			auto channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);

			channel->SetListener(&listener);

			return channel;
		}

		ChannelHost host;
	};
} // namespace

TEST_F(ChannelSocket, CallbackModeReadsUntilTheHostHasNothing)
{
	RecordingListener listener(&this->host);

	// Three requests are queued before the channel exists, so the host has no handle yet and Push
	// wakes nothing.
	for (uint32_t id = 1; id <= 3; ++id)
	{
		this->host.Push(request(id, Method::WORKER_DUMP));
	}

	auto channel = OpenCallbackChannel(listener);

	// The constructor's wake-up reads what was queued before the loop ran.
	ASSERT_TRUE(RunUntil([&] { return this->host.GetTrace().size() == 10u; }));
	// Each message makes three entries (read, dispatch, free), and the empty read ends the turn: 3
	// × 3 + 1 = 10. The free comes after the dispatch, so the bytes stay valid while the handler
	// runs.
	EXPECT_EQ(
		this->host.GetTrace(),
		(ChannelHost::Trace { "read", "request:worker.dump", "free:1", "read", "request:worker.dump",
													"free:2", "read", "request:worker.dump", "free:3", "read:empty" }));

	// A later push wakes it again.
	this->host.Push(request(4, Method::WORKER_GET_RESOURCE_USAGE));
	// One more message adds read, dispatch, free and read:empty: 10 + 4 = 14.
	ASSERT_TRUE(RunUntil([&] { return this->host.GetTrace().size() == 14u; }));
	EXPECT_EQ(this->host.GetTrace().back(), "read:empty");
	EXPECT_EQ(this->host.Frames().size(), 4u);

	channel->Close();
	// CallbackRead returns false once the channel is closed.
	EXPECT_FALSE(channel->CallbackRead()) << "closed";
}

TEST_F(ChannelSocket, MessagesAreReadAlignedWhereverTheyLie)
{
	// FlatBuffers aligns fields from the end of what it built: a bare buffer or
	// one with a length prefix. Wherever the host puts either, the double must
	// come out whole (the sanitizers catch a misaligned read).
	const struct
	{
		bool sizePrefixed;
		size_t misalignment;
	} cases[] = { { false, 0u }, { false, 4u }, { false, 1u },
								{ true, 0u },  { true, 4u },  { true, 6u } };

	RecordingListener listener;
	std::vector<double> values;

	listener.onRequest = [&](Channel::ChannelRequest* request)
	{
		values.push_back(readDouble(request));
		request->Accept();
	};

	auto channel = OpenCallbackChannel(listener);

	for (const auto& c : cases)
	{
		auto message = produceRequest(1.5, c.sizePrefixed);

		if (c.sizePrefixed)
		{
			// A host hands out the message without its prefix.
			message.erase(message.begin(), message.begin() + 4);
		}

		this->host.Push(message, c.misalignment);
	}

	// One value per case, and each must read back as 1.5.
	ASSERT_TRUE(RunUntil([&] { return values.size() == std::size(cases); }));
	EXPECT_EQ(values, std::vector<double>(std::size(cases), 1.5));

	channel->Close();
}

TEST_F(ChannelSocket, PipeModeReadsFramesAlignedAfterAnyOtherFrame)
{
	Pipes pipes;
	RecordingListener listener;
	std::vector<double> values;

	listener.onRequest = [&](Channel::ChannelRequest* request)
	{
		if (request->method == Method::TRANSPORT_PRODUCE)
		{
			values.push_back(readDouble(request));
		}

		request->Accept();
	};

	// Pipe mode: the channel reads workerReads and writes workerWrites.
	Channel::ChannelSocket channel(pipes.workerReads, pipes.workerWrites);

	channel.SetListener(&listener);

	// Frames of different lengths shift the next one by 4 bytes in the read
	// buffer; the produce requests come bare with a hand-written prefix and
	// size-prefixed by the builder.
	std::vector<uint8_t> bytes;
	const auto append = [&bytes](const std::vector<uint8_t>& frame)
	{ bytes.insert(bytes.end(), frame.begin(), frame.end()); };
	const auto prefixed = [](std::vector<uint8_t> message)
	{
		const auto length = static_cast<uint32_t>(message.size());

		message.insert(
			message.begin(), { static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
												 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24) });

		return message;
	};

	// Two passes per prefix style, each adding a prefixed dump request and a produce request: 8
	// frames, 4 of them produce, as counted below.
	for (const bool sizePrefixed : { false, true })
	{
		for (int shift = 0; shift < 2; ++shift)
		{
			append(request(1, Method::WORKER_DUMP, true));
			append(sizePrefixed ? produceRequest(2.25, true) : prefixed(produceRequest(2.25, false)));
		}
	}

	// All eight frames go out in one write, so the worker finds them one after another in its read
	// buffer.
	pipes.Write(bytes);

	ASSERT_TRUE(RunUntil([&] { return values.size() == 4u; }));
	EXPECT_EQ(values, std::vector<double>(4u, 2.25));
	EXPECT_EQ(listener.dispatched.size(), 8u);

	channel.Close();
}

// Each case is one malformed or unwanted message and must cause exactly one discard line and no
// dispatch.
TEST_F(ChannelSocket, WrongDataIsDiscarded)
{
	const struct
	{
		const char* name;
		std::vector<uint8_t> message;
	} cases[] = {
		{ "empty", {} },
		{ "not a multiple of 4 bytes", { 8, 0, 0, 0, 0, 0 } },
		{ "garbage", { 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4 } },
		{ "root offset past the end", { 0x40, 0, 0, 0, 0, 0, 0, 0 } },
		{ "a response", withBody(FBS::Message::Body::Response) },
		{ "a log line", withBody(FBS::Message::Body::Log) },
		{ "an unknown body type", withBody(static_cast<FBS::Message::Body>(9)) },
		{ "a request without handlerId", requestWithoutHandlerId() },
		{ "a body table of another type", createRouterWithWrongTable() },
	};

	RecordingListener listener;
	TestLogSink sink;
	auto channel = OpenCallbackChannel(listener);

	for (const auto& c : cases)
	{
		this->host.Push(c.message);
	}

	// A good one after them is still handled.
	this->host.Push(request(9, Method::WORKER_DUMP));

	// The good request is queued last, so once it is dispatched every bad one has already been
	// read.
	ASSERT_TRUE(RunUntil([&] { return !listener.dispatched.empty(); }));

	EXPECT_EQ(listener.dispatched, std::vector<std::string> { "request:worker.dump" });
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string>(
			std::size(cases), "EChannel::ChannelSocket::CallbackRead() | discarding wrong Channel data"));

	channel->Close();
}

TEST_F(ChannelSocket, HandlerErrorsBecomeAnswers)
{
	// Each failure thrown from a handler must become one error response for id 21, with the error
	// name and reason shown and exactly the listed log lines. Lines from Throw* name QV_CLASS and
	// the lambda's operator().
	const struct
	{
		const char* name;
		std::function<void(Channel::ChannelRequest*)> handler;
		bool accepted;
		std::string error;
		std::string reason;
		std::vector<std::string> lines;
	} cases[] = {
		{ "accepted", [](auto* request) { request->Accept(); }, true, "", "", {} },
		{ "QuorvelTypeError",
			[](auto*) { ThrowTypeError("bad %s", "value"); },
			false,
			"TypeError",
			"bad value",
			{ "EChannelSocketTest::operator()() | throwing QuorvelTypeError: bad value" } },
		{ "QuorvelError",
			[](auto*) { ThrowError("failed"); },
			false,
			"Error",
			"failed",
			{ "EChannelSocketTest::operator()() | throwing QuorvelError: failed" } },
		{ "another exception",
			[](auto*) { throw std::out_of_range("no such entry"); },
			false,
			"Error",
			"no such entry",
			{ "EChannel::ChannelSocket::DispatchRequest() | request failed: no such entry" } },
		{ "not an exception",
			[](auto*) { throw 42; },
			false,
			"Error",
			"unknown exception",
			{ "EChannel::ChannelSocket::DispatchRequest() | request failed: unknown exception" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ChannelHost caseHost;
		RecordingListener listener;
		TestLogSink sink;
		Channel::ChannelSocket channel(ChannelHost::Read, &caseHost, ChannelHost::Write, &caseHost);

		listener.onRequest = c.handler;
		channel.SetListener(&listener);
		caseHost.Push(request(21, Method::WORKER_DUMP));

		// Each case has its own host, channel and sink, so the single frame and the log lines
		// belong to that case.
		ASSERT_TRUE(RunUntil([&] { return caseHost.Frames().size() == 1u; }));

		const auto answer = caseHost.Frames().front();

		ASSERT_NE(answer->Response(), nullptr);
		EXPECT_EQ(answer->Response()->id(), 21u);
		EXPECT_EQ(answer->Accepted(), c.accepted);
		EXPECT_EQ(answer->Error(), c.error);
		EXPECT_EQ(answer->Reason(), c.reason);
		EXPECT_EQ(sink.lines, c.lines);

		channel.Close();
	}
}

TEST_F(ChannelSocket, NotificationErrorsAreLogged)
{
	RecordingListener listener;
	TestLogSink sink;
	auto channel = OpenCallbackChannel(listener);

	// Every notification handler throws; the channel must log it and go on reading.
	listener.onNotification = [](auto*) { throw std::runtime_error("handler failed"); };

	// Without an event field the notification reads as "worker.close".
	this->host.Push(
		WorkerDriver::BuildNotification(FBS::Notification::Event::WORKER_CLOSE, "", nullptr, false));
	// The ChannelNotification constructor refuses this event as unknown, so only the close
	// notification and the request are dispatched.
	this->host.Push(
		WorkerDriver::BuildNotification(FBS::Notification::Event::WORKER_RUNNING, "x", nullptr, false));
	this->host.Push(request(1, Method::WORKER_DUMP));

	ASSERT_TRUE(RunUntil([&] { return listener.dispatched.size() == 2u; }));
	EXPECT_EQ(
		listener.dispatched,
		(std::vector<std::string> { "notification:worker.close", "request:worker.dump" }));
	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string> {
			"EChannel::ChannelSocket::CallbackRead() | notification failed: handler failed",
			"EChannel::ChannelNotification::ChannelNotification() | throwing QuorvelError: unknown event "
			"'4'",
			"EChannel::ChannelSocket::CallbackRead() | notification failed: unknown event '4'" }));
	// Only the request was answered.
	EXPECT_EQ(this->host.Frames().size(), 1u);

	channel->Close();
}

TEST_F(ChannelSocket, SendLimits)
{
	RecordingListener listener;
	auto channel = OpenCallbackChannel(listener);
	// One byte over the limit; sending all but the last byte is exactly MaxMessageLength and
	// passes.
	const std::vector<uint8_t> frame(Channel::ChannelSocket::MaxMessageLength + 1u, 0u);

	::testing::internal::CaptureStderr();
	channel->Send(frame.data(), static_cast<uint32_t>(frame.size() - 1u));
	// One byte over: nothing is written, and a single line goes to stderr.
	channel->Send(frame.data(), static_cast<uint32_t>(frame.size()));
	EXPECT_EQ(
		::testing::internal::GetCapturedStderr(), "Channel::ChannelSocket::Send() | message too big\n");

	const auto frames = this->host.RawFrames();

	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames.front().size(), Channel::ChannelSocket::MaxMessageLength);

	// Closed: nothing goes out, not even the oversize line.
	char line[] = "Xline";

	channel->Close();
	::testing::internal::CaptureStderr();
	// After Close, Send and SendLog return before any size check, so even the oversize send prints
	// nothing.
	channel->Send(frame.data(), static_cast<uint32_t>(frame.size()));
	channel->Send(frame.data(), 8u);
	channel->SendLog(line, 5u);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(this->host.RawFrames().size(), 1u);
}

TEST_F(ChannelSocket, LogLinesTravelAsLogMessages)
{
	RecordingListener listener;
	auto channel = OpenCallbackChannel(listener);
	// Only the text up to its end counts; the length serves the size check.
	char line[] = "Eabc\0def";

	channel->SendLog(line, 8u);

	const auto frames = this->host.Frames();

	ASSERT_EQ(frames.size(), 1u);
	ASSERT_EQ(frames.front()->Message()->body_type(), FBS::Message::Body::Log);
	EXPECT_EQ(frames.front()->Message()->body_as_Log()->data()->str(), "Eabc");

	channel->Close();
}

TEST_F(ChannelSocket, ClosingInAHandlerStopsTheFramesOfThatRead)
{
	Pipes pipes;
	RecordingListener listener;
	Channel::ChannelSocket channel(pipes.workerReads, pipes.workerWrites);

	channel.SetListener(&listener);
	// The handler closes the channel right after answering the first request.
	listener.onRequest = [&channel](Channel::ChannelRequest* request)
	{
		request->Accept();
		channel.Close();
	};

	std::vector<uint8_t> bytes;

	for (uint32_t id = 1; id <= 3; ++id)
	{
		const auto frame = request(id, Method::WORKER_DUMP, true);

		bytes.insert(bytes.end(), frame.begin(), frame.end());
	}

	// All three frames go in one write, so the two after the first wait in the same read that the
	// close interrupts.
	pipes.Write(bytes);

	ASSERT_TRUE(RunUntil([&] { return channel.IsClosed(); }));
	// Let the pipes finish closing before counting.
	ASSERT_TRUE(RunUntil([&] { return Handles().empty(); }));
	// Only the first request was dispatched; the two behind it were dropped.
	EXPECT_EQ(listener.dispatched, std::vector<std::string> { "request:worker.dump" });
}

TEST_F(ChannelSocket, PeerClosingTheReadPipeTellsTheListener)
{
	Pipes pipes;
	RecordingListener listener;
	Channel::ChannelSocket channel(pipes.workerReads, pipes.workerWrites);

	channel.SetListener(&listener);
	// Closing the test's write end gives the worker end of file on its read pipe, and -1 keeps
	// ~Pipes from closing it again.
	close(pipes.testWrites);
	pipes.testWrites = -1;

	ASSERT_TRUE(RunUntil([&] { return !listener.dispatched.empty(); }));
	// The listener's only event is OnChannelClosed.
	EXPECT_EQ(listener.dispatched, std::vector<std::string> { "closed" });

	channel.Close();
	// Closing twice does nothing.
	channel.Close();
}

TEST_F(ChannelSocket, DeletingTheChannelUnbindsTheLogger)
{
	RecordingListener listener;
	auto channel = OpenCallbackChannel(listener);
	// The logger's current channel is kept and restored at the end, so later tests log as before.
	auto* previous = Logger::channel;

	Logger::ClassInit(channel.get());
	// Deleting the channel that the logger is bound to clears Logger::channel.
	channel.reset();

	EXPECT_EQ(Logger::channel, nullptr);

	Logger::ClassInit(previous);
}
