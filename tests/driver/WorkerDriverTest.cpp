#include "tests/driver/WorkerDriver.hpp"

#include <csignal>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{
	// A shell script in place of the worker, with the same descriptors.
	WorkerDriver::Options script(const std::string& commands)
	{
		WorkerDriver::Options options;

		options.executable = "/bin/sh";
		options.args = { "-c", commands };

		return options;
	}

	struct sigaction sigpipeAction()
	{
		struct sigaction action
		{
		};

		sigaction(SIGPIPE, nullptr, &action);

		return action;
	}
} // namespace

TEST(WorkerDriver, MalformedMessageFailsTheTestWithItsBytes)
{
	// A frame of 8 bytes that is no FlatBuffers message.
	WorkerDriver worker(
		script("printf '\\010\\000\\000\\000\\001\\002\\003\\004\\005\\006\\007\\010' >&4"));

	EXPECT_NONFATAL_FAILURE(
		worker.AwaitEndOfChannel(), "the worker sent a message that does not verify: 0102030405060708");
	EXPECT_EQ(worker.Wait(), 0);
}

TEST(WorkerDriver, ChildEnvironmentHoldsTheVersionOrLeavesItOut)
{
	for (const auto& version :
			 { std::optional<std::string> { "7.1" }, std::optional<std::string> {} })
	{
		auto options = script("printf '%s' \"${QUORVEL_VERSION-unset}\" >&2");

		options.version = version;

		WorkerDriver worker(options);

		EXPECT_EQ(worker.Wait(), 0);
		EXPECT_EQ(worker.Stderr(), version.value_or("unset"));
	}
}

// Writing to a worker that has gone must not kill the test program, and the
// program's own SIGPIPE disposition stays as it was.
TEST(WorkerDriver, WritesToAGoneWorkerLeaveSigpipeAlone)
{
	struct sigaction original = sigpipeAction();
	struct sigaction byDefault
	{
	};

	byDefault.sa_handler = SIG_DFL;
	sigaction(SIGPIPE, &byDefault, nullptr);

	{
		WorkerDriver worker(script("exit 0"));

		EXPECT_EQ(worker.Wait(), 0);
		worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
		EXPECT_EQ(sigpipeAction().sa_handler, SIG_DFL);
	}

	EXPECT_EQ(sigpipeAction().sa_handler, SIG_DFL);
	sigaction(SIGPIPE, &original, nullptr);
}
