// The worker binary as a controlling process sees it: environment, command
// line, start-up, the ways it closes and its exit statuses.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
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
