// A minimal controlling process: starts quorvel-worker with its channel on
// descriptors 3 (the worker reads) and 4 (the worker writes), waits for it to
// run, asks for its dump and resource usage, closes it and reports its exit
// status, which becomes this program's. Arguments go to the worker.
//
//   quorvel-run-worker --logLevel=debug --logTags=info
//
// Every message either way is one FlatBuffers `FBS.Message.Message` (see
// schema/message.fbs) behind a 4-byte little-endian length; the worker's
// messages are size-prefixed buffers, so the length is the buffer's own prefix.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FBS/message_generated.h"

namespace
{
	constexpr int ReplyTimeoutMs { 10000 };

	class WorkerProcess
	{
	public:
		// Starts the worker; false when it could not be started.
		bool Start(const std::vector<std::string>& args);
		void Send(
			flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<FBS::Message::Message> message);
		// The next whole message, size prefix included; none once the worker
		// closed its channel or stayed silent past the timeout.
		std::optional<std::vector<uint8_t>> Receive();
		// Closes our end of the channel and returns the worker's exit status.
		int Wait();
		pid_t Pid() const { return this->pid; }

	private:
		bool ReadExactly(uint8_t* data, size_t length);

	private:
		pid_t pid { -1 };
		int toWorker { -1 };
		int fromWorker { -1 };
	};

	bool WorkerProcess::Start(const std::vector<std::string>& args)
	{
		int requests[2];
		int replies[2];

		if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
		{
			return false;
		}

		std::vector<std::string> words { QUORVEL_WORKER_PATH };

		words.insert(words.end(), args.begin(), args.end());

		std::vector<char*> argv;

		for (auto& word : words)
		{
			argv.push_back(word.data());
		}
		argv.push_back(nullptr);

		this->pid = fork();

		if (this->pid < 0)
		{
			return false;
		}

		if (this->pid == 0)
		{
			// Move both ends above 4 first, so that placing one never overwrites
			// the other; dup2 clears close-on-exec on the copies.
			const int readEnd = fcntl(requests[0], F_DUPFD_CLOEXEC, 10);
			const int writeEnd = fcntl(replies[1], F_DUPFD_CLOEXEC, 10);

			dup2(readEnd, 3);
			dup2(writeEnd, 4);
			execv(argv[0], argv.data());
			_exit(127);
		}

		close(requests[0]);
		close(replies[1]);
		this->toWorker = requests[1];
		this->fromWorker = replies[0];

		return true;
	}

	void WorkerProcess::Send(
		flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<FBS::Message::Message> message)
	{
		// A size-prefixed buffer is exactly one frame: FlatBuffers writes its
		// prefix little-endian.
		builder.FinishSizePrefixed(message);

		const uint8_t* data = builder.GetBufferPointer();
		size_t left = builder.GetSize();

		while (left > 0)
		{
			const ssize_t written = write(this->toWorker, data, left);

			if (written < 0 && errno == EINTR)
			{
				continue;
			}

			if (written <= 0)
			{
				return;
			}

			data += written;
			left -= static_cast<size_t>(written);
		}
	}

	bool WorkerProcess::ReadExactly(uint8_t* data, size_t length)
	{
		while (length > 0)
		{
			pollfd fd { this->fromWorker, POLLIN, 0 };

			if (poll(&fd, 1, ReplyTimeoutMs) <= 0)
			{
				return false;
			}

			const ssize_t got = read(this->fromWorker, data, length);

			if (got < 0 && errno == EINTR)
			{
				continue;
			}

			if (got <= 0)
			{
				return false;
			}

			data += got;
			length -= static_cast<size_t>(got);
		}

		return true;
	}

	std::optional<std::vector<uint8_t>> WorkerProcess::Receive()
	{
		uint8_t prefix[4];

		if (!ReadExactly(prefix, sizeof(prefix)))
		{
			return std::nullopt;
		}

		const uint32_t length = uint32_t { prefix[0] } | uint32_t { prefix[1] } << 8 |
														uint32_t { prefix[2] } << 16 | uint32_t { prefix[3] } << 24;
		// A vector's heap storage is aligned for any scalar the buffer holds.
		std::vector<uint8_t> frame(sizeof(prefix) + length);

		std::memcpy(frame.data(), prefix, sizeof(prefix));

		if (!ReadExactly(frame.data() + sizeof(prefix), length))
		{
			return std::nullopt;
		}

		flatbuffers::Verifier verifier(frame.data(), frame.size());

		if (!FBS::Message::VerifySizePrefixedMessageBuffer(verifier))
		{
			std::printf("the worker sent a message that does not verify\n");

			return std::nullopt;
		}

		return frame;
	}

	int WorkerProcess::Wait()
	{
		close(this->toWorker);

		int status { 0 };

		if (waitpid(this->pid, &status, 0) != this->pid)
		{
			return 1;
		}

		close(this->fromWorker);

		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	const FBS::Message::Message* messageOf(const std::vector<uint8_t>& frame)
	{
		return FBS::Message::GetSizePrefixedMessage(frame.data());
	}

	// Prints a log line; true when the message was one.
	bool printLog(const FBS::Message::Message* message)
	{
		if (message->body_type() != FBS::Message::Body::Log)
		{
			return false;
		}

		std::printf("  log: %s\n", message->body_as_Log()->data()->c_str());

		return true;
	}

	std::string join(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* items)
	{
		std::string text;

		for (const auto* item : *items)
		{
			text.append(text.empty() ? "" : ", ").append(item->str());
		}

		return "[" + text + "]";
	}

	// Waits for the worker-running notification, whose handler id is the pid.
	bool awaitRunning(WorkerProcess& worker)
	{
		while (auto frame = worker.Receive())
		{
			const auto* message = messageOf(*frame);

			if (printLog(message))
			{
				continue;
			}

			const auto* notification = message->body_as_Notification();

			if (notification && notification->event() == FBS::Notification::Event::WORKER_RUNNING)
			{
				return true;
			}
		}

		return false;
	}

	// Sends a request without a body and waits for its response, printing the
	// log lines that come before it. The frame holds the response's bytes.
	std::optional<std::vector<uint8_t>>
	request(WorkerProcess& worker, uint32_t id, FBS::Request::Method method)
	{
		flatbuffers::FlatBufferBuilder builder;
		// Requests to the worker itself carry an empty handler id.
		const auto body = FBS::Request::CreateRequestDirect(builder, id, method, "");

		worker.Send(
			builder, FBS::Message::CreateMessage(builder, FBS::Message::Body::Request, body.Union()));

		while (auto frame = worker.Receive())
		{
			const auto* message = messageOf(*frame);

			if (printLog(message))
			{
				continue;
			}

			const auto* response = message->body_as_Response();

			if (response && response->id() == id)
			{
				return frame;
			}
		}

		return std::nullopt;
	}

	// The response, or null after printing why it is missing or refused.
	const FBS::Response::Response*
	accepted(const char* method, const std::optional<std::vector<uint8_t>>& frame)
	{
		if (!frame)
		{
			std::printf("%s: no answer\n", method);

			return nullptr;
		}

		const auto* response = messageOf(*frame)->body_as_Response();

		if (!response->accepted())
		{
			std::printf(
				"%s: %s: %s\n", method, response->error() ? response->error()->c_str() : "",
				response->reason() ? response->reason()->c_str() : "");

			return nullptr;
		}

		std::printf("%s:\n", method);

		return response;
	}

	void printDump(const std::optional<std::vector<uint8_t>>& frame)
	{
		const auto* response = accepted("worker.dump", frame);

		if (!response)
		{
			return;
		}

		const auto* dump = response->body_as<FBS::Worker::DumpResponse>();

		std::printf("  pid: %u\n", dump->pid());
		std::printf("  webRtcServerIds: %s\n", join(dump->webRtcServerIds()).c_str());
		std::printf("  routerIds: %s\n", join(dump->routerIds()).c_str());
		std::printf(
			"  channelRequestHandlers: %s\n",
			join(dump->channelMessageHandlers()->channelRequestHandlers()).c_str());
		std::printf(
			"  channelNotificationHandlers: %s\n",
			join(dump->channelMessageHandlers()->channelNotificationHandlers()).c_str());
	}

	void printResourceUsage(const std::optional<std::vector<uint8_t>>& frame)
	{
		const auto* response = accepted("worker.getResourceUsage", frame);

		if (!response)
		{
			return;
		}

		const auto* usage = response->body_as<FBS::Worker::ResourceUsageResponse>();

		std::printf("  user CPU time: %llu ms\n", static_cast<unsigned long long>(usage->ruUtime()));
		std::printf("  system CPU time: %llu ms\n", static_cast<unsigned long long>(usage->ruStime()));
		std::printf(
			"  max resident set: %llu kB\n", static_cast<unsigned long long>(usage->ruMaxrss()));
		std::printf(
			"  page faults: %llu minor, %llu major\n", static_cast<unsigned long long>(usage->ruMinflt()),
			static_cast<unsigned long long>(usage->ruMajflt()));
		std::printf(
			"  context switches: %llu voluntary, %llu involuntary\n",
			static_cast<unsigned long long>(usage->ruNvcsw()),
			static_cast<unsigned long long>(usage->ruNivcsw()));
	}

	void closeWorker(WorkerProcess& worker)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto body = FBS::Notification::CreateNotificationDirect(
			builder, "", FBS::Notification::Event::WORKER_CLOSE);

		worker.Send(
			builder,
			FBS::Message::CreateMessage(builder, FBS::Message::Body::Notification, body.Union()));

		// The last log lines come before the worker closes its end.
		while (auto frame = worker.Receive())
		{
			printLog(messageOf(*frame));
		}
	}
} // namespace

int main(int argc, char* argv[])
{
	// The worker refuses to start without a version; the child inherits this.
	setenv("QUORVEL_VERSION", "dev", 0);
	// A worker that died must end this program with its status, not SIGPIPE.
	std::signal(SIGPIPE, SIG_IGN);

	WorkerProcess worker;

	if (!worker.Start(std::vector<std::string>(argv + 1, argv + argc)))
	{
		std::printf("could not start %s: %s\n", QUORVEL_WORKER_PATH, std::strerror(errno));

		return 1;
	}

	std::printf("started quorvel-worker [pid:%d]\n", static_cast<int>(worker.Pid()));

	if (awaitRunning(worker))
	{
		std::printf("worker running\n");
		printDump(request(worker, 1u, FBS::Request::Method::WORKER_DUMP));
		printResourceUsage(request(worker, 2u, FBS::Request::Method::WORKER_GET_RESOURCE_USAGE));
		std::printf("closing it\n");
		closeWorker(worker);
	}

	const int status = worker.Wait();

	std::printf("quorvel-worker exited with status %d\n", status);

	return status;
}
