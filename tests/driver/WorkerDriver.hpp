#pragma once

// A real controlling process for tests: starts the quorvel-worker binary as a
// child with its channel on descriptors 3 (the worker reads) and 4 (the worker
// writes), speaks length-prefixed FlatBuffers frames with it, and records what
// comes back.
//
//   WorkerDriver worker({ "--logLevel=debug", "--logTags=info" });
//   ASSERT_TRUE(worker.AwaitRunning());
//   auto response = worker.Request(FBS::Request::Method::WORKER_DUMP, "");
//   ASSERT_TRUE(response->Accepted());
//   auto dump = response->Body<FBS::Worker::DumpResponse>();
//   worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
//   EXPECT_EQ(worker.Wait(), 0);
//
// Every wait polls the real pipes with a timeout; nothing sleeps. Requests
// that carry a body take a function that builds it in the request's builder
// and returns its union type and offset.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "FBS/message_generated.h"

// The strings of a vector of the schema, in order.
inline std::vector<std::string>
ToStrings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* vector)
{
	std::vector<std::string> strings;

	for (const auto* item : *vector)
	{
		strings.push_back(item->str());
	}

	return strings;
}

// One message received from the worker, holding its own bytes.
class ReceivedMessage
{
public:
	// `frame`: the message without its length prefix.
	explicit ReceivedMessage(std::vector<uint8_t> frame);

	// True when the FlatBuffers verifier accepts the message.
	bool Verify() const;
	const FBS::Message::Message* Message() const { return FBS::Message::GetMessage(Data()); }
	const FBS::Response::Response* Response() const { return Message()->body_as_Response(); }
	const FBS::Notification::Notification* Notification() const
	{
		return Message()->body_as_Notification();
	}

	// Response helpers.
	bool Accepted() const { return Response()->accepted(); }
	std::string Error() const { return Response()->error() ? Response()->error()->str() : ""; }
	std::string Reason() const { return Response()->reason() ? Response()->reason()->str() : ""; }
	template <typename T>
	const T* Body() const
	{
		return Response()->body_as<T>();
	}

public:
	std::vector<uint8_t> bytes;

private:
	const uint8_t* Data() const;

private:
	// The worker builds size-prefixed buffers, whose fields are aligned from the
	// start of the prefix, that is from the end of the message. This copy ends on
	// an 8-byte boundary and keeps the prefix in front of the message.
	std::vector<uint64_t> aligned;
};

class WorkerDriver
{
public:
	using Clock = std::chrono::steady_clock;
	using Timeout = std::chrono::milliseconds;

	using RequestBodyBuilder = std::function<std::pair<FBS::Request::Body, flatbuffers::Offset<void>>(
		flatbuffers::FlatBufferBuilder&)>;
	using NotificationBodyBuilder =
		std::function<std::pair<FBS::Notification::Body, flatbuffers::Offset<void>>(
			flatbuffers::FlatBufferBuilder&)>;

	static constexpr Timeout DefaultTimeout { 10000 };

	struct Options
	{
		std::vector<std::string> args;
		// Unset leaves "QUORVEL_VERSION" out of the environment.
		std::optional<std::string> version { "test" };
		std::string executable { QUORVEL_WORKER_PATH };
		// False starts the worker with descriptors 3 and 4 closed.
		bool channelDescriptors { true };
	};

public:
	explicit WorkerDriver(std::vector<std::string> args = {});
	explicit WorkerDriver(const Options& options);
	~WorkerDriver();

	WorkerDriver(const WorkerDriver&) = delete;
	WorkerDriver& operator=(const WorkerDriver&) = delete;

public:
	// A finished request or notification message: size-prefixed, as the pipes
	// carry it, or bare, as a host's read callback hands it out.
	static std::vector<uint8_t> BuildRequest(
		uint32_t id, FBS::Request::Method method, const std::string& handlerId,
		const RequestBodyBuilder& body = nullptr, bool sizePrefixed = true);
	static std::vector<uint8_t> BuildNotification(
		FBS::Notification::Event event, const std::string& handlerId,
		const NotificationBodyBuilder& body = nullptr, bool sizePrefixed = true);

public:
	pid_t Pid() const { return this->pid; }

	// Sends a request and waits for the response with its id. Returns null on
	// timeout or when the worker closed its channel first.
	std::shared_ptr<ReceivedMessage> Request(
		FBS::Request::Method method, const std::string& handlerId,
		const RequestBodyBuilder& body = nullptr, Timeout timeout = DefaultTimeout);
	// Sends a request without waiting; returns its id.
	uint32_t SendRequest(
		FBS::Request::Method method, const std::string& handlerId,
		const RequestBodyBuilder& body = nullptr);
	std::shared_ptr<ReceivedMessage> AwaitResponse(uint32_t id, Timeout timeout = DefaultTimeout);

	void Notify(
		FBS::Notification::Event event, const std::string& handlerId,
		const NotificationBodyBuilder& body = nullptr);

	// Waits for the worker-running notification (handler id = the worker's pid).
	bool AwaitRunning(Timeout timeout = DefaultTimeout);
	// Waits for the next notification of the handler (and event, when given)
	// and removes it from the buffer. Notifications that arrive before the
	// response creating their emitter are kept until asked for.
	std::shared_ptr<ReceivedMessage> AwaitNotification(
		const std::string& handlerId, std::optional<FBS::Notification::Event> event = std::nullopt,
		Timeout timeout = DefaultTimeout);
	// Every message received so far that is not a log line, in order.
	const std::vector<std::shared_ptr<ReceivedMessage>>& Received() const { return this->received; }

	// Log lines received so far, in order.
	const std::vector<std::string>& Logs() const { return this->logs; }
	// Waits until a log line containing `text` has arrived.
	bool AwaitLog(const std::string& text, Timeout timeout = DefaultTimeout);

	// Raw access to the worker's read descriptor.
	void SendFrame(const std::vector<uint8_t>& message);
	void SendRaw(const uint8_t* data, size_t length);
	// Closes the worker's read descriptor: end of file on descriptor 3.
	void CloseChannel();

	// Reads until the worker closes descriptor 4; true when it did in time.
	bool AwaitEndOfChannel(Timeout timeout = DefaultTimeout);
	void Signal(int signal);
	// Waits for the exit and returns the exit status, 128 + signal when it was
	// killed, or -1 on timeout.
	int Wait(Timeout timeout = DefaultTimeout);
	bool Exited() const { return this->exitStatus.has_value(); }
	// Everything the worker wrote to standard error so far.
	std::string Stderr();

private:
	void Start(const Options& options);
	// Reads what is available within the timeout; false once the channel ended.
	bool Pump(Clock::time_point deadline);
	void HandleFrame(std::vector<uint8_t> frame);
	void DrainStderr();

private:
	pid_t pid { -1 };
	int toWorkerFd { -1 };
	int fromWorkerFd { -1 };
	int stderrFd { -1 };
	uint32_t nextRequestId { 1 };
	bool channelEnded { false };
	std::optional<int> exitStatus;
	std::vector<uint8_t> readBuffer;
	std::string stderrText;
	std::map<uint32_t, std::shared_ptr<ReceivedMessage>> responses;
	std::deque<std::shared_ptr<ReceivedMessage>> notifications;
	std::vector<std::shared_ptr<ReceivedMessage>> received;
	std::vector<std::string> logs;
};
