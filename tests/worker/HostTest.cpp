// Workers run by a host process: quorvel_worker_run on threads of the test
// process, each with its own channel callbacks, settings and entities.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <uv.h>

#include "tests/channel/ChannelHost.hpp"
#include "worker/QuorvelWorker.hpp"

namespace
{
	using Method = FBS::Request::Method;

	// One worker on a thread of its own.
	class HostedWorker
	{
	public:
		// The program name is put in front as argv[0], and argv then holds pointers into the
		// strings of args, ending with a null. args must not change while the worker runs. The
		// thread starts last, after every member it reads has been built.
		HostedWorker(std::vector<std::string> arguments, std::string version)
				: args(std::move(arguments)), versionText(std::move(version))
		{
			this->args.insert(this->args.begin(), "quorvel-worker");

			for (auto& arg : this->args)
			{
				this->argv.push_back(arg.data());
			}

			this->argv.push_back(nullptr);
			this->thread = std::thread(
				[this]
				{
					try
					{
						// Read and Write get &host as their context, so all frames of this worker
						// go through its own ChannelHost. The return value or any thrown exception
						// goes into status for Close to collect.
						this->status.set_value(quorvel_worker_run(
							static_cast<int>(this->args.size()), this->argv.data(), this->versionText.c_str(), -1,
							-1, ChannelHost::Read, &this->host, ChannelHost::Write, &this->host));
					}
					catch (...)
					{
						this->status.set_exception(std::current_exception());
					}
				});
		}

		// Joins only when Close did not. If the worker never ends, this blocks.
		~HostedWorker()
		{
			if (this->thread.joinable())
			{
				this->thread.join();
			}
		}

		bool AwaitRunning()
		{
			// All workers share this process, so each reports the same pid as handlerId. Each host
			// sees only its own frames, so matching on the pid is enough.
			const auto pid = std::to_string(uv_os_getpid());

			return this->host.AwaitFrames(
				[&pid](const auto& frames)
				{
					for (const auto& frame : frames)
					{
						const auto* notification = frame->Notification();

						if (
							notification && notification->event() == FBS::Notification::Event::WORKER_RUNNING &&
							notification->handlerId()->str() == pid)
						{
							return true;
						}
					}

					return false;
				});
		}

		std::shared_ptr<ReceivedMessage>
		Request(Method method, const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			// Request ids start at 1 per worker and AwaitResponse matches the answer by id.
			const uint32_t id = this->nextId++;

			this->host.Push(WorkerDriver::BuildRequest(id, method, "", body, false));

			return this->host.AwaitResponse(id);
		}

		// Closes the worker and returns its exit status, or -1 when it did not end.
		int Close()
		{
			this->host.Push(WorkerDriver::BuildNotification(
				FBS::Notification::Event::WORKER_CLOSE, "", nullptr, false));

			// get_future may be called only once, so Close may be called only once per worker.
			auto result = this->status.get_future();

			// On timeout the thread is left running, and the destructor later waits for it.
			if (result.wait_for(WorkerDriver::DefaultTimeout) != std::future_status::ready)
			{
				return -1;
			}

			this->thread.join();

			// get rethrows any exception stored by the worker thread.
			return result.get();
		}

		// Gathers the text of every Log frame received so far, in arrival order.
		std::vector<std::string> Logs()
		{
			std::vector<std::string> logs;

			for (const auto& frame : this->host.Frames())
			{
				if (frame->Message()->body_type() == FBS::Message::Body::Log)
				{
					logs.push_back(frame->Message()->body_as_Log()->data()->str());
				}
			}

			return logs;
		}

		ChannelHost host;

	private:
		std::vector<std::string> args;
		std::vector<char*> argv;
		std::string versionText;
		std::promise<int> status;
		std::thread thread;
		uint32_t nextId { 1u };
	};

	WorkerDriver::RequestBodyBuilder createRouter(const std::string& id)
	{
		// Captures id by value, so the builder stays usable after the caller's string is gone.
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::Worker_CreateRouterRequest,
				FBS::Worker::CreateCreateRouterRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	std::vector<std::string> routerIds(const std::shared_ptr<ReceivedMessage>& dump)
	{
		return ToStrings(dump->Body<FBS::Worker::DumpResponse>()->routerIds());
	}
} // namespace

TEST(WorkerHost, TwoWorkersOnTwoThreads)
{
	// Only the first worker gets debug level with the info tag. The second keeps the default
	// settings.
	HostedWorker first({ "--logLevel=debug", "--logTags=info" }, "first");
	HostedWorker second({}, "second");

	ASSERT_TRUE(first.AwaitRunning());
	ASSERT_TRUE(second.AwaitRunning());

	// Each thread has its own settings: only the first logs its start-up.
	const auto firstLogs = first.Logs();

	EXPECT_NE(
		std::find(
			firstLogs.begin(), firstLogs.end(),
			"Dquorvel-worker::quorvel_worker_run() | starting quorvel-worker process [version:first]"),
		firstLogs.end());
	EXPECT_TRUE(second.Logs().empty());

	// Each answers its own requests with its own entities.
	ASSERT_TRUE(first.Request(Method::WORKER_CREATE_ROUTER, createRouter("r1"))->Accepted());
	ASSERT_TRUE(second.Request(Method::WORKER_CREATE_ROUTER, createRouter("r2"))->Accepted());
	EXPECT_EQ(routerIds(first.Request(Method::WORKER_DUMP)), std::vector<std::string> { "r1" });
	EXPECT_EQ(routerIds(second.Request(Method::WORKER_DUMP)), std::vector<std::string> { "r2" });

	// Stopping one leaves the other running.
	EXPECT_EQ(first.Close(), 0);
	EXPECT_EQ(routerIds(second.Request(Method::WORKER_DUMP)), std::vector<std::string> { "r2" });
	EXPECT_EQ(second.Close(), 0);
}

TEST(WorkerHost, SettingsErrorReturns42)
{
	// An invalid log level makes the run end with 42 before the worker runs. Close still sends its
	// notification and then collects that status, and the only frame is the error log line.
	HostedWorker worker({ "--logLevel=verbose" }, "bad");

	EXPECT_EQ(worker.Close(), 42);
	EXPECT_EQ(
		worker.Logs(),
		std::vector<std::string> { "ESettings::SetLogLevel() | throwing QuorvelTypeError: invalid "
															 "value 'verbose' for logLevel" });
}
