// Runs the worker as a controlling process does and shows what comes back:
// start it, print its dump and resource usage, close it and report its exit
// status (which becomes this program's). Arguments go to the worker.
//
//   quorvel-run-worker --logLevel=debug --logTags=info

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
	// Prints the log lines that arrived since the last call.
	void printLogs(const WorkerDriver& worker, size_t& printed)
	{
		// `printed` is the caller's index into Logs(). Each call prints from that index up to the
		// current size and leaves `printed` there, so each log line appears once even when calls
		// are made between steps.
		for (; printed < worker.Logs().size(); ++printed)
		{
			std::printf("  log: %s\n", worker.Logs()[printed].c_str());
		}
	}

	// Joins the ids inside brackets with ", " between them. For example, ids "a" and "b" give "[a,
	// b]", and an empty vector gives "[]".
	std::string join(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* ids)
	{
		std::string text;

		for (const auto& id : ToStrings(ids))
		{
			// A separator goes in front of every id except the first, which is found by `text`
			// still being empty.
			text.append(text.empty() ? "" : ", ").append(id);
		}

		return "[" + text + "]";
	}

	// Prints what went wrong when the request was not accepted.
	bool accepted(const char* method, const std::shared_ptr<ReceivedMessage>& response)
	{
		// Request returns null when the deadline passed or the worker ended its channel before a
		// response with the request's id arrived.
		if (!response)
		{
			std::printf("%s: no answer\n", method);

			return false;
		}

		if (!response->Accepted())
		{
			std::printf("%s: %s: %s\n", method, response->Error().c_str(), response->Reason().c_str());

			return false;
		}

		std::printf("%s:\n", method);

		return true;
	}

	void printDump(const std::shared_ptr<ReceivedMessage>& response)
	{
		if (!accepted("worker.dump", response))
		{
			return;
		}

		// The body is read only after `accepted` confirmed the response, so an error response
		// never reaches the typed body accessors.
		const auto* dump = response->Body<FBS::Worker::DumpResponse>();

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

	void printResourceUsage(const std::shared_ptr<ReceivedMessage>& response)
	{
		if (!accepted("worker.getResourceUsage", response))
		{
			return;
		}

		const auto* usage = response->Body<FBS::Worker::ResourceUsageResponse>();

		// Each field is cast to unsigned long long so that it matches %llu whatever integer width
		// the schema gives it.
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
} // namespace

int main(int argc, char* argv[])
{
	WorkerDriver::Options options;

	// argv[0] is skipped, and every other argument is handed to the worker unchanged.
	options.args.assign(argv + 1, argv + argc);

	// The worker always gets a version: this program's own QUORVEL_VERSION when set, otherwise
	// "dev".
	if (const char* version = std::getenv("QUORVEL_VERSION"))
	{
		options.version = version;
	}
	else
	{
		options.version = "dev";
	}

	WorkerDriver worker(options);
	size_t printed { 0u };

	std::printf("started quorvel-worker [pid:%d]\n", static_cast<int>(worker.Pid()));

	// If the running notification does not arrive within the default timeout, no request is sent
	// and the program goes straight to waiting for the exit.
	if (worker.AwaitRunning())
	{
		printLogs(worker, printed);
		std::printf("worker running\n");

		printDump(worker.Request(FBS::Request::Method::WORKER_DUMP, ""));
		// Logs are printed after each request so that the lines the worker wrote while handling it
		// show up next to its output.
		printLogs(worker, printed);
		printResourceUsage(worker.Request(FBS::Request::Method::WORKER_GET_RESOURCE_USAGE, ""));
		printLogs(worker, printed);

		std::printf("closing it\n");
		// The close notification gets no response; the program learns of its effect only through
		// Wait below.
		worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
	}

	// Wait gives the exit code, 128 plus the signal when the worker was killed, or -1 on timeout.
	// Returned from main, -1 shows up to the shell as 255.
	const int status = worker.Wait();

	printLogs(worker, printed);

	// Stderr() drains the pipe before returning, so output written just before the exit is
	// included.
	if (!worker.Stderr().empty())
	{
		std::printf("standard error:\n%s", worker.Stderr().c_str());
	}

	std::printf("quorvel-worker exited with status %d\n", status);

	return status;
}
