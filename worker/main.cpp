#define QV_CLASS "quorvel-worker"

#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

#include "worker/Logger.hpp"
#include "worker/QuorvelWorker.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
	constexpr int NoVersionExitStatus { 41 };
	// A start-up failure other than a settings error (a missing channel
	// descriptor, a bad certificate file...).
	constexpr int StartUpFailureExitStatus { 1 };

	constexpr int ConsumerChannelFd { 3 };
	constexpr int ProducerChannelFd { 4 };

	// _exit() skips the exit handler in which LeakSanitizer looks for leaks, so
	// an AddressSanitizer build looks here, once the worker has freed what it
	// owns: a leak then ends the process with the sanitizer's report and status.
	void checkLeaks()
	{
#if defined(__SANITIZE_ADDRESS__)
		__lsan_do_leak_check();
#endif
	}
} // namespace

int main(int argc, char* argv[])
{
	const char* envVersion = std::getenv("QUORVEL_VERSION");

	if (!envVersion)
	{
		LogErrorStd("you don't seem to be my real father!");

		// Nothing was set up that exit handlers should see.
		_exit(NoVersionExitStatus);
	}

	const std::string version(envVersion);
	int status;

	try
	{
		status = quorvel_worker_run(
			argc, argv, version.c_str(), ConsumerChannelFd, ProducerChannelFd, nullptr, nullptr, nullptr,
			nullptr);
	}
	catch (const std::exception& error)
	{
		LogErrorStd("%s", error.what());

		status = StartUpFailureExitStatus;
	}
	catch (...)
	{
		LogErrorStd("unknown exception");

		status = StartUpFailureExitStatus;
	}

	checkLeaks();

	// The worker has torn down what it set up; no exit handler or static
	// destructor may run after that.
	_exit(status);
}
