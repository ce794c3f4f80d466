// The worker binary as a controlling process sees it: environment, command
// line and exit statuses.

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

TEST(WorkerProcess, ExitsWith41WithoutVersion)
{
	WorkerDriver::Options options;

	options.version = std::nullopt;

	WorkerDriver worker(options);

	EXPECT_EQ(worker.Wait(), 41);
	EXPECT_EQ(worker.Stderr(), "quorvel-worker::main() | you don't seem to be my real father!\n");
}
