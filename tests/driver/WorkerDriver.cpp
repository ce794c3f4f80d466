/*
 * Starts the worker binary as a child process joined by three pipes: requests go in on its
 * descriptor 3, messages come out on 4, and standard error is captured. Both directions carry
 * FlatBuffers messages framed by a 4-byte little-endian length. Pump reads what has arrived, cuts
 * complete frames and passes each to HandleFrame, which sorts them into responses by id, a queue
 * of notifications and log lines. Every Await method checks its own buffer and then calls Pump
 * until a deadline, so messages that arrive out of order are kept, not lost. Wait reaps the child,
 * and the destructor closes the request pipe first so a healthy worker sees end of file and exits.
 */
#include "tests/driver/WorkerDriver.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace
{
	// Size of the channel's length prefix, which is also the size FlatBuffers uses for its own
	// size prefix.
	constexpr size_t PrefixSize { 4u };

	int remainingMs(WorkerDriver::Clock::time_point deadline)
	{
		const auto left =
			std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WorkerDriver::Clock::now());

		// Clamped to 0 so that a passed deadline makes poll return at once; a negative timeout
		// would make it wait forever.
		return left.count() > 0 ? static_cast<int>(left.count()) : 0;
	}

	void check(bool ok, const char* what)
	{
		if (!ok)
		{
			// errno is read right after the failing call, giving for example "pipe2(): Too many
			// open files".
			throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
		}
	}

	// SIGPIPE ignored while in scope: a worker that died must not kill the test
	// program when the driver writes to it, while the rest of the program keeps
	// its own disposition.
	class SigpipeIgnored
	{
	public:
		SigpipeIgnored()
		{
			struct sigaction ignore
			{
			};

			ignore.sa_handler = SIG_IGN;
			sigemptyset(&ignore.sa_mask);
			// The old disposition is saved for the destructor. While SIGPIPE is ignored, a write
			// to a pipe with no reader fails with EPIPE instead of raising the signal.
			sigaction(SIGPIPE, &ignore, &this->previous);
		}
		~SigpipeIgnored() { sigaction(SIGPIPE, &this->previous, nullptr); }

		SigpipeIgnored(const SigpipeIgnored&) = delete;
		SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

	private:
		struct sigaction previous
		{
		};
	};

	// This process' environment with "QUORVEL_VERSION" set to `version`, or
	// left out when unset.
	std::vector<std::string> childEnvironment(const std::optional<std::string>& version)
	{
		static constexpr char Name[] { "QUORVEL_VERSION=" };
		std::vector<std::string> variables;

		for (char** variable = environ; *variable; ++variable)
		{
			// sizeof(Name) - 1 leaves out the terminating NUL, so every entry starting with the
			// name and '=' is dropped, and the variable appears at most once.
			if (std::strncmp(*variable, Name, sizeof(Name) - 1u) != 0)
			{
				variables.emplace_back(*variable);
			}
		}

		if (version)
		{
			variables.push_back(Name + *version);
		}

		return variables;
	}

	std::string hex(const std::vector<uint8_t>& bytes)
	{
		std::string text;
		char digits[3];

		for (const uint8_t byte : bytes)
		{
			// Three bytes hold two hex digits plus the NUL; byte 10 becomes "0a".
			std::snprintf(digits, sizeof(digits), "%02x", byte);
			text.append(digits);
		}

		return text;
	}

	// Moves `fd` to `target` in the child, whatever number it had.
	void placeFd(int fd, int target)
	{
		if (fd == target)
		{
			// dup2 onto the same number changes nothing, so the close-on-exec flag it would
			// otherwise drop must be cleared here for the descriptor to survive execve.
			fcntl(fd, F_SETFD, 0);

			return;
		}

		dup2(fd, target);
	}

	std::vector<uint8_t> finish(
		flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<FBS::Message::Message> message,
		bool sizePrefixed)
	{
		if (sizePrefixed)
		{
			builder.FinishSizePrefixed(message);
		}
		else
		{
			builder.Finish(message);
		}

		// The bytes are copied out because the builder's memory is freed when it goes out of
		// scope.
		return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
	}
} // namespace

ReceivedMessage::ReceivedMessage(std::vector<uint8_t> frame) : bytes(std::move(frame))
{
	const auto length = static_cast<uint32_t>(this->bytes.size());

	// Leaves room for the prefix plus the message, rounded up to whole 8-byte words. For a 13-byte
	// message, (4 + 13 + 7) / 8 = 3 words, or 24 bytes: the message sits at bytes 11–23 and the
	// prefix at 7–10.
	this->aligned.resize((PrefixSize + this->bytes.size() + 7u) / 8u);

	auto* end = reinterpret_cast<uint8_t*>(this->aligned.data()) + this->aligned.size() * 8u;

	std::memcpy(end - this->bytes.size(), this->bytes.data(), this->bytes.size());
	// The prefix is rebuilt in front of the message because Verify checks it as a size-prefixed
	// buffer.
	std::memcpy(end - this->bytes.size() - PrefixSize, &length, PrefixSize);
}

bool ReceivedMessage::Verify() const
{
	flatbuffers::Verifier verifier(Data() - PrefixSize, this->bytes.size() + PrefixSize);

	// A length that is not a multiple of 4 is rejected without running the verifier.
	return this->bytes.size() % PrefixSize == 0u &&
				 FBS::Message::VerifySizePrefixedMessageBuffer(verifier);
}

const uint8_t* ReceivedMessage::Data() const
{
	// The message starts bytes.size() before the end of the copy, and that end lies on an 8-byte
	// boundary.
	return reinterpret_cast<const uint8_t*>(this->aligned.data()) + this->aligned.size() * 8u -
				 this->bytes.size();
}

WorkerDriver::WorkerDriver(std::vector<std::string> args)
		: WorkerDriver(Options { std::move(args), "test", QUORVEL_WORKER_PATH })
{
}

WorkerDriver::WorkerDriver(const Options& options)
{
	Start(options);
}

WorkerDriver::~WorkerDriver()
{
	// Closing the request pipe first gives the worker end of file on descriptor 3, which the wait
	// below relies on to let it exit by itself.
	if (this->toWorkerFd >= 0)
	{
		close(this->toWorkerFd);
	}

	// Skipped when Wait already reaped the child.
	if (!this->exitStatus && this->pid > 0)
	{
		// End of file on its channel closes a healthy worker; a stuck one is killed.
		if (Wait(std::chrono::milliseconds(5000)) < 0)
		{
			kill(this->pid, SIGKILL);
			// Reaping after SIGKILL keeps the worker from staying a zombie.
			waitpid(this->pid, nullptr, 0);
		}
	}

	if (this->fromWorkerFd >= 0)
	{
		close(this->fromWorkerFd);
	}

	if (this->stderrFd >= 0)
	{
		close(this->stderrFd);
	}
}

void WorkerDriver::Start(const Options& options)
{
	int toWorker[2];
	int fromWorker[2];
	int errPipe[2];

	// All ends are close-on-exec, so the child keeps only the descriptors it places explicitly.
	check(pipe2(toWorker, O_CLOEXEC) == 0, "pipe2()");
	check(pipe2(fromWorker, O_CLOEXEC) == 0, "pipe2()");
	check(pipe2(errPipe, O_CLOEXEC) == 0, "pipe2()");

	std::vector<std::string> args = options.args;

	// The executable path becomes argv[0].
	args.insert(args.begin(), options.executable);

	std::vector<char*> argv;

	for (auto& arg : args)
	{
		// These pointers point into `args`, which stays alive in this frame until execve has used
		// it.
		argv.push_back(arg.data());
	}
	argv.push_back(nullptr);

	// Built before the fork: between fork and exec the child of a threaded
	// program may only make async-signal-safe calls, which setenv() is not.
	std::vector<std::string> variables = childEnvironment(options.version);
	std::vector<char*> envp;

	for (auto& variable : variables)
	{
		envp.push_back(variable.data());
	}
	envp.push_back(nullptr);

	this->pid = fork();
	check(this->pid >= 0, "fork()");

	if (this->pid == 0)
	{
		// Child: keep the ends on high numbers first so that dup2 onto 3 and 4
		// never closes an end still needed.
		const int readEnd = fcntl(toWorker[0], F_DUPFD_CLOEXEC, 10);
		const int writeEnd = fcntl(fromWorker[1], F_DUPFD_CLOEXEC, 10);

		if (options.channelDescriptors)
		{
			// placeFd leaves 3 and 4 open across exec. The high copies and the original ends are
			// still close-on-exec, so they vanish at execve.
			placeFd(readEnd, 3);
			placeFd(writeEnd, 4);
		}
		else
		{
			// With no channel wanted, 3 and 4 are closed so that a descriptor inherited at those
			// numbers cannot pass for one.
			close(3);
			close(4);
		}
		// dup2 gives descriptor 2 without close-on-exec, so the worker's standard error reaches
		// the pipe.
		dup2(errPipe[1], STDERR_FILENO);

		execve(options.executable.c_str(), argv.data(), envp.data());
		// Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
		// from the parent; 127 is the usual status for a command that could not be run.
		_exit(127);
	}

	// The parent closes the child's ends; otherwise its own copies would keep the pipes open and
	// reads would never see end of file when the worker exits.
	close(toWorker[0]);
	close(fromWorker[1]);
	close(errPipe[1]);

	this->toWorkerFd = toWorker[1];
	this->fromWorkerFd = fromWorker[0];
	this->stderrFd = errPipe[0];

	// The read ends are made non-blocking so Pump and DrainStderr can read until empty without
	// hanging. toWorkerFd stays blocking, so SendRaw's writes wait for room.
	fcntl(this->fromWorkerFd, F_SETFL, O_NONBLOCK);
	fcntl(this->stderrFd, F_SETFL, O_NONBLOCK);
}

std::vector<uint8_t> WorkerDriver::BuildRequest(
	uint32_t id, FBS::Request::Method method, const std::string& handlerId,
	const RequestBodyBuilder& body, bool sizePrefixed)
{
	flatbuffers::FlatBufferBuilder builder;
	auto bodyType = FBS::Request::Body::NONE;
	flatbuffers::Offset<void> bodyOffset;

	if (body)
	{
		// The body is built into the same builder before the request table, because FlatBuffers
		// does not allow a table to be built while another one is under construction.
		std::tie(bodyType, bodyOffset) = body(builder);
	}

	const auto request =
		FBS::Request::CreateRequestDirect(builder, id, method, handlerId.c_str(), bodyType, bodyOffset);
	const auto message =
		FBS::Message::CreateMessage(builder, FBS::Message::Body::Request, request.Union());

	return finish(builder, message, sizePrefixed);
}

std::vector<uint8_t> WorkerDriver::BuildNotification(
	FBS::Notification::Event event, const std::string& handlerId, const NotificationBodyBuilder& body,
	bool sizePrefixed)
{
	flatbuffers::FlatBufferBuilder builder;
	auto bodyType = FBS::Notification::Body::NONE;
	flatbuffers::Offset<void> bodyOffset;

	if (body)
	{
		std::tie(bodyType, bodyOffset) = body(builder);
	}

	const auto notification = FBS::Notification::CreateNotificationDirect(
		builder, handlerId.c_str(), event, bodyType, bodyOffset);
	const auto message =
		FBS::Message::CreateMessage(builder, FBS::Message::Body::Notification, notification.Union());

	return finish(builder, message, sizePrefixed);
}

uint32_t WorkerDriver::SendRequest(
	FBS::Request::Method method, const std::string& handlerId, const RequestBodyBuilder& body)
{
	// Ids start at 1 and go up by one per request.
	const uint32_t id = this->nextRequestId++;
	const auto frame = BuildRequest(id, method, handlerId, body);

	SendRaw(frame.data(), frame.size());

	return id;
}

std::shared_ptr<ReceivedMessage> WorkerDriver::Request(
	FBS::Request::Method method, const std::string& handlerId, const RequestBodyBuilder& body,
	Timeout timeout)
{
	return AwaitResponse(SendRequest(method, handlerId, body), timeout);
}

std::shared_ptr<ReceivedMessage> WorkerDriver::AwaitResponse(uint32_t id, Timeout timeout)
{
	const auto deadline = Clock::now() + timeout;

	while (true)
	{
		const auto it = this->responses.find(id);

		if (it != this->responses.end())
		{
			auto response = it->second;

			// Taking the response out of the map hands each one out only once.
			this->responses.erase(it);

			return response;
		}

		// Pump returns false once the deadline has passed or the channel has ended.
		if (!Pump(deadline))
		{
			return nullptr;
		}
	}
}

void WorkerDriver::Notify(
	FBS::Notification::Event event, const std::string& handlerId, const NotificationBodyBuilder& body)
{
	const auto frame = BuildNotification(event, handlerId, body);

	SendRaw(frame.data(), frame.size());
}

std::shared_ptr<ReceivedMessage> WorkerDriver::AwaitNotification(
	const std::string& handlerId, std::optional<FBS::Notification::Event> event, Timeout timeout)
{
	const auto deadline = Clock::now() + timeout;

	while (true)
	{
		// Notifications are scanned oldest first; those for other handlers or events stay queued
		// in their order.
		for (auto it = this->notifications.begin(); it != this->notifications.end(); ++it)
		{
			const auto* notification = (*it)->Notification();

			if (notification->handlerId()->str() != handlerId)
			{
				continue;
			}

			if (event && notification->event() != *event)
			{
				continue;
			}

			auto found = *it;

			this->notifications.erase(it);

			return found;
		}

		if (!Pump(deadline))
		{
			return nullptr;
		}
	}
}

bool WorkerDriver::AwaitRunning(Timeout timeout)
{
	// The worker's running notification names its pid in decimal as the handler id.
	return AwaitNotification(
					 std::to_string(this->pid), FBS::Notification::Event::WORKER_RUNNING, timeout) != nullptr;
}

bool WorkerDriver::AwaitLog(const std::string& text, Timeout timeout)
{
	const auto deadline = Clock::now() + timeout;
	// `checked` starts at 0, so lines received before this call match too. It is kept across pumps
	// so each line is searched only once.
	size_t checked { 0 };

	while (true)
	{
		for (; checked < this->logs.size(); ++checked)
		{
			if (this->logs[checked].find(text) != std::string::npos)
			{
				return true;
			}
		}

		if (!Pump(deadline))
		{
			return false;
		}
	}
}

void WorkerDriver::SendFrame(const std::vector<uint8_t>& message)
{
	// The prefix is built by hand so that any bytes, even ones that are not a valid message, can
	// be sent as a frame.
	std::vector<uint8_t> frame(PrefixSize + message.size());
	const auto length = static_cast<uint32_t>(message.size());

	// The channel's length prefix is little-endian.
	frame[0] = static_cast<uint8_t>(length);
	frame[1] = static_cast<uint8_t>(length >> 8);
	frame[2] = static_cast<uint8_t>(length >> 16);
	frame[3] = static_cast<uint8_t>(length >> 24);
	if (!message.empty())
	{
		std::memcpy(frame.data() + PrefixSize, message.data(), message.size());
	}

	SendRaw(frame.data(), frame.size());
}

void WorkerDriver::SendRaw(const uint8_t* data, size_t length)
{
	const SigpipeIgnored sigpipeIgnored;
	size_t written { 0 };

	while (written < length)
	{
		// A partial write continues from where it stopped, and EINTR retries the same write.
		const ssize_t ret = write(this->toWorkerFd, data + written, length - written);

		if (ret < 0 && errno == EINTR)
		{
			continue;
		}

		if (ret <= 0)
		{
			// The worker is gone; what it did before is what the test checks.
			return;
		}

		written += static_cast<size_t>(ret);
	}
}

void WorkerDriver::CloseChannel()
{
	if (this->toWorkerFd >= 0)
	{
		close(this->toWorkerFd);
		this->toWorkerFd = -1;
	}
}

bool WorkerDriver::AwaitEndOfChannel(Timeout timeout)
{
	const auto deadline = Clock::now() + timeout;

	// The loop ends on end of channel or on the deadline; channelEnded tells which of the two
	// happened.
	while (Pump(deadline))
	{
	}

	return this->channelEnded;
}

void WorkerDriver::Signal(int signal)
{
	kill(this->pid, signal);
}

int WorkerDriver::Wait(Timeout timeout)
{
	const auto deadline = Clock::now() + timeout;

	while (!this->exitStatus)
	{
		int status { 0 };
		const pid_t ret = waitpid(this->pid, &status, WNOHANG);

		if (ret == this->pid)
		{
			// For example, a worker killed by SIGKILL (9) reports 137.
			this->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

			break;
		}

		if (Clock::now() >= deadline)
		{
			return -1;
		}

		// Keep the pipes flowing so a worker blocked on a full pipe can finish;
		// once the channel ended, wait on standard error instead.
		if (!this->channelEnded)
		{
			// Slices of at most 20 ms keep waitpid being retried often while the pipes are read.
			Pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
		}
		else
		{
			// Once the channel has ended, Pump returns at once, so standard error is polled
			// directly to avoid a busy loop.
			pollfd fd { this->stderrFd, POLLIN, 0 };

			poll(&fd, 1, std::min(remainingMs(deadline), 20));
			DrainStderr();
		}
	}

	// A final drain picks up what the worker wrote just before exiting.
	DrainStderr();

	return *this->exitStatus;
}

std::string WorkerDriver::Stderr()
{
	DrainStderr();

	return this->stderrText;
}

bool WorkerDriver::Pump(Clock::time_point deadline)
{
	if (this->channelEnded)
	{
		return false;
	}

	pollfd fds[2] = { { this->fromWorkerFd, POLLIN, 0 }, { this->stderrFd, POLLIN, 0 } };

	const int ready = poll(fds, 2, remainingMs(deadline));

	DrainStderr();

	if (ready <= 0)
	{
		// A ready count of 0 means timeout and -1 means error (such as EINTR). In both cases the
		// caller may go on only while time is left.
		return Clock::now() < deadline;
	}

	// Only standard error was ready, and it was drained above.
	if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
	{
		return true;
	}

	uint8_t chunk[65536];

	while (true)
	{
		// Reads until the non-blocking pipe reports EAGAIN, end of file or an error, so everything
		// available is taken in one call.
		const ssize_t ret = read(this->fromWorkerFd, chunk, sizeof(chunk));

		if (ret > 0)
		{
			this->readBuffer.insert(this->readBuffer.end(), chunk, chunk + ret);

			continue;
		}

		if (ret < 0 && errno == EINTR)
		{
			continue;
		}

		if (ret == 0)
		{
			// End of file means no writer is left: the worker closed descriptor 4 or exited.
			this->channelEnded = true;
		}

		break;
	}

	size_t offset { 0 };

	// Cuts out every complete frame. For example, with 10 buffered bytes and a prefix of 4, the
	// first frame takes bytes 0–7; the remaining 2 bytes are shorter than a prefix, so they wait
	// for the next read.
	while (this->readBuffer.size() - offset >= PrefixSize)
	{
		const uint8_t* prefix = this->readBuffer.data() + offset;
		const uint32_t length = uint32_t { prefix[0] } | uint32_t { prefix[1] } << 8 |
														uint32_t { prefix[2] } << 16 | uint32_t { prefix[3] } << 24;

		if (this->readBuffer.size() - offset - PrefixSize < length)
		{
			break;
		}

		HandleFrame(std::vector<uint8_t>(prefix + PrefixSize, prefix + PrefixSize + length));
		offset += PrefixSize + length;
	}

	// Consumed bytes are erased once, after the loop, rather than after each frame.
	this->readBuffer.erase(this->readBuffer.begin(), this->readBuffer.begin() + offset);

	// After end of channel, Pump still reports true while notifications are queued.
	return !this->channelEnded || !this->notifications.empty();
}

void WorkerDriver::HandleFrame(std::vector<uint8_t> frame)
{
	auto message = std::make_shared<ReceivedMessage>(std::move(frame));

	if (!message->Verify())
	{
		// A message that fails verification counts as a non-fatal test failure and is dropped; the
		// hex dump shows what arrived.
		ADD_FAILURE() << "the worker sent a message that does not verify: " << hex(message->bytes);

		return;
	}

	switch (message->Message()->body_type())
	{
		case FBS::Message::Body::Log:
		{
			this->logs.push_back(message->Message()->body_as_Log()->data()->str());

			break;
		}

		case FBS::Message::Body::Response:
		{
			// Responses are keyed by id, so a later response with the same id replaces an earlier
			// one that was not yet taken.
			this->responses[message->Response()->id()] = message;
			this->received.push_back(message);

			break;
		}

		case FBS::Message::Body::Notification:
		{
			this->notifications.push_back(message);
			this->received.push_back(message);

			break;
		}

		default:
		{
			ADD_FAILURE() << "the worker sent a message of unexpected type: " << hex(message->bytes);
		}
	}
}

void WorkerDriver::DrainStderr()
{
	char chunk[4096];

	while (true)
	{
		const ssize_t ret = read(this->stderrFd, chunk, sizeof(chunk));

		// Zero means end of file and a negative value means EAGAIN or an error; each ends this
		// drain, and later calls try again.
		if (ret <= 0)
		{
			return;
		}

		this->stderrText.append(chunk, static_cast<size_t>(ret));
	}
}
