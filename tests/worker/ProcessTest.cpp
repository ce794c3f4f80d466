// The worker binary as a controlling process sees it: environment, command
// line, start-up, the ways it closes and its exit statuses.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

extern char** environ;

namespace
{
	// What a channel descriptor of the worker is.
	enum class Endpoint
	{
		PIPE,
		SOCKET,
		DEV_NULL,
		REGULAR_FILE,
	};

	// The worker's end of a channel descriptor (kept above the numbers 3 and 4
	// that the child fills) and the test's end, or -1 where there is none.
	std::pair<int, int> openEndpoint(Endpoint kind, bool workerReads)
	{
		int fds[2] { -1, -1 };

		switch (kind)
		{
			case Endpoint::PIPE:
				EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);

				if (!workerReads)
				{
					std::swap(fds[0], fds[1]);
				}
				break;
			case Endpoint::SOCKET:
				EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
				break;
			case Endpoint::DEV_NULL:
				fds[0] = open("/dev/null", O_RDWR | O_CLOEXEC);
				break;
			case Endpoint::REGULAR_FILE:
				fds[0] = memfd_create("channel", MFD_CLOEXEC);
				break;
		}

		EXPECT_GE(fds[0], 0) << std::strerror(errno);

		const int workerEnd = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);

		close(fds[0]);

		return { workerEnd, fds[1] };
	}

	struct Exit
	{
		int status;
		std::string stderrText;
	};

	// Runs the worker binary on the given channel descriptors until it ends. The
	// test's end of descriptor 3 is closed at once, so that a worker that does
	// start sees the end of its channel and closes.
	Exit runWorker(Endpoint consumer, Endpoint producer)
	{
		const auto [consumerFd, testWriteFd] = openEndpoint(consumer, /*workerReads*/ true);
		const auto [producerFd, testReadFd] = openEndpoint(producer, /*workerReads*/ false);
		int errPipe[2];

		EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);

		posix_spawn_file_actions_t actions;

		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, consumerFd, 3);
		posix_spawn_file_actions_adddup2(&actions, producerFd, 4);
		posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

		std::string versionVariable { "QUORVEL_VERSION=test" };
		std::vector<char*> env { versionVariable.data() };

		for (char** variable = environ; *variable; ++variable)
		{
			if (std::strncmp(*variable, "QUORVEL_VERSION=", 16) != 0)
			{
				env.push_back(*variable);
			}
		}
		env.push_back(nullptr);

		std::string executable { QUORVEL_WORKER_PATH };
		char* argv[] { executable.data(), nullptr };
		pid_t pid { -1 };

		EXPECT_EQ(posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, env.data()), 0);
		posix_spawn_file_actions_destroy(&actions);

		for (const int fd : { consumerFd, producerFd, errPipe[1], testWriteFd })
		{
			if (fd >= 0)
			{
				close(fd);
			}
		}

		Exit ended { -1, {} };
		char buffer[4096];
		ssize_t len;

		while ((len = read(errPipe[0], buffer, sizeof(buffer))) > 0)
		{
			ended.stderrText.append(buffer, static_cast<size_t>(len));
		}

		close(errPipe[0]);

		int waitStatus { 0 };

		EXPECT_EQ(waitpid(pid, &waitStatus, 0), pid);

		if (testReadFd >= 0)
		{
			close(testReadFd);
		}

		ended.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -WTERMSIG(waitStatus);

		return ended;
	}

	bool hasLog(const WorkerDriver& worker, const std::string& line)
	{
		for (const auto& log : worker.Logs())
		{
			if (log == line)
			{
				return true;
			}
		}

		return false;
	}
} // namespace

TEST(WorkerProcess, ExitsWith41WithoutVersion)
{
	WorkerDriver::Options options;

	options.version = std::nullopt;

	WorkerDriver worker(options);

	EXPECT_EQ(worker.Wait(), 41);
	EXPECT_EQ(worker.Stderr(), "quorvel-worker::main() | you don't seem to be my real father!\n");
}

TEST(WorkerProcess, FirstMessageIsWorkerRunning)
{
	// An empty version text is accepted.
	WorkerDriver::Options options;

	options.version = "";
	options.args = { "--logLevel=debug", "--logTags=info" };

	WorkerDriver worker(options);

	ASSERT_TRUE(worker.AwaitRunning());
	ASSERT_FALSE(worker.Received().empty());

	const auto* first = worker.Received().front()->Notification();

	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->handlerId()->str(), std::to_string(worker.Pid()));
	EXPECT_EQ(first->event(), FBS::Notification::Event::WORKER_RUNNING);
	EXPECT_EQ(first->body_type(), FBS::Notification::Body::NONE);

	// Start-up lines travel on the channel, ahead of the notification.
	EXPECT_TRUE(hasLog(
		worker, "Dquorvel-worker::quorvel_worker_run() | starting quorvel-worker process [version:]"));
	EXPECT_TRUE(hasLog(worker, "DSettings::PrintConfiguration() |   logLevel: debug"));

	worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
	EXPECT_EQ(worker.Wait(), 0);
}

TEST(WorkerProcess, SettingsErrorExitsWith42)
{
	const struct
	{
		std::vector<std::string> args;
		std::string channelLine; // empty: no line expected
		std::string stderrText;
	} cases[] = {
		{ { "--logLevel=verbose" },
			"ESettings::SetLogLevel() | throwing QuorvelTypeError: invalid value 'verbose' for logLevel",
			"quorvel-worker::quorvel_worker_run() | settings error: invalid value 'verbose' for "
			"logLevel\n" },
		// A level of none set before the bad option silences both.
		{ { "--logLevel=none", "--logLevel=verbose" }, "", "" },
		{ { "--rtcMinPort=50000", "--rtcMaxPort=40000" },
			"ESettings::SetConfiguration() | throwing QuorvelTypeError: rtcMaxPort cannot be less than "
			"rtcMinPort",
			"quorvel-worker::quorvel_worker_run() | settings error: rtcMaxPort cannot be less than "
			"rtcMinPort\n" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.args));

		WorkerDriver worker(c.args);

		EXPECT_TRUE(worker.AwaitEndOfChannel());
		EXPECT_TRUE(worker.Received().empty()) << "no worker-running notification";

		if (c.channelLine.empty())
		{
			EXPECT_TRUE(worker.Logs().empty());
		}
		else
		{
			EXPECT_EQ(worker.Logs(), std::vector<std::string> { c.channelLine });
		}

		EXPECT_EQ(worker.Wait(), 42);
		EXPECT_EQ(worker.Stderr(), c.stderrText);
	}
}

TEST(WorkerProcess, StartUpFailureExitsWithItsOwnStatus)
{
	const struct
	{
		const char* name;
		std::vector<std::string> args;
		bool channelDescriptors;
		std::string stderrText;
	} cases[] = {
		// Installed after the settings were read: a later start-up step fails.
		{ "invalid field trials",
			{ "--libwebrtcFieldTrials=not-a-field-trial" },
			true,
			"quorvel-worker::main() | (ABORT) webrtc::FieldTrial::InitFieldTrialsFromString() | failed "
			"assertion `FieldTrialsStringIsValid(trials_string)`: invalid field trials string: "
			"'not-a-field-trial'\n" },
		{ "no channel descriptors",
			{},
			false,
			"quorvel-worker::main() | channel descriptor 3 is not open: Bad file descriptor\n" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		WorkerDriver::Options options;

		options.args = c.args;
		options.channelDescriptors = c.channelDescriptors;

		WorkerDriver worker(options);

		if (c.channelDescriptors)
		{
			EXPECT_TRUE(worker.AwaitEndOfChannel());
			EXPECT_TRUE(worker.Received().empty());
		}

		const int status = worker.Wait();

		EXPECT_EQ(status, 1);
		// The error line that main writes last.
		const std::string text = worker.Stderr();

		ASSERT_GE(text.size(), c.stderrText.size()) << text;
		EXPECT_EQ(text.substr(text.size() - c.stderrText.size()), c.stderrText);
	}
}

// The loop can only poll pipes and sockets: anything else on a channel
// descriptor ends start-up as a missing one does, with its reason.
TEST(WorkerProcess, ChannelDescriptorsMustBePipesOrSockets)
{
	const struct
	{
		const char* name;
		Endpoint consumer;
		Endpoint producer;
		int status;
		std::string stderrText;
	} cases[] = {
		{ "/dev/null on descriptor 3", Endpoint::DEV_NULL, Endpoint::PIPE, 1,
			"quorvel-worker::checkDescriptor() | throwing QuorvelError: channel descriptor 3 is neither "
			"a "
			"pipe nor a socket\n"
			"quorvel-worker::main() | channel descriptor 3 is neither a pipe nor a socket\n" },
		{ "regular file on descriptor 4", Endpoint::PIPE, Endpoint::REGULAR_FILE, 1,
			"quorvel-worker::checkDescriptor() | throwing QuorvelError: channel descriptor 4 is neither "
			"a "
			"pipe nor a socket\n"
			"quorvel-worker::main() | channel descriptor 4 is neither a pipe nor a socket\n" },
		// Accepted: the worker runs until its channel ends.
		{ "sockets", Endpoint::SOCKET, Endpoint::SOCKET, 0,
			"Worker::OnChannelClosed() | channel remotely closed, closing myself\n" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const Exit ended = runWorker(c.consumer, c.producer);

		EXPECT_EQ(ended.status, c.status);
		EXPECT_EQ(ended.stderrText, c.stderrText);
	}
}

TEST(WorkerProcess, ClosesWithStatus0)
{
	const struct
	{
		const char* name;
		void (*close)(WorkerDriver& worker);
		const char* stderrText;
	} cases[] = {
		{ "worker.close",
			[](WorkerDriver& worker) { worker.Notify(FBS::Notification::Event::WORKER_CLOSE, ""); }, "" },
		{ "SIGINT", [](WorkerDriver& worker) { worker.Signal(SIGINT); }, "" },
		{ "SIGTERM", [](WorkerDriver& worker) { worker.Signal(SIGTERM); }, "" },
		{ "end of file on descriptor 3", [](WorkerDriver& worker) { worker.CloseChannel(); },
			"Worker::OnChannelClosed() | channel remotely closed, closing myself\n" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		WorkerDriver worker;

		ASSERT_TRUE(worker.AwaitRunning());

		c.close(worker);

		EXPECT_TRUE(worker.AwaitEndOfChannel());
		EXPECT_EQ(worker.Wait(), 0);
		EXPECT_EQ(worker.Stderr(), c.stderrText);
	}
}

TEST(WorkerProcess, IgnoredSignalsLeaveItRunning)
{
	WorkerDriver worker;

	ASSERT_TRUE(worker.AwaitRunning());

	for (const int signal : { SIGPIPE, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2 })
	{
		SCOPED_TRACE(signal);

		worker.Signal(signal);

		// The signal is pending before the request is written, and a pending
		// signal is delivered before the worker runs again: an answer proves that
		// it survived.
		const auto response = worker.Request(FBS::Request::Method::WORKER_DUMP, "");

		ASSERT_NE(response, nullptr);
		EXPECT_TRUE(response->Accepted());
	}

	EXPECT_FALSE(worker.Exited());
	worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
	EXPECT_EQ(worker.Wait(), 0);
}
