// A worker process told to stop while it forwards a steady 20,000 packets per
// second to 10 consumers over plain transports on 127.0.0.1: on SIGTERM and
// on "worker.close" it closes within a second and exits with status 0, having
// closed every handle itself (a handle left open is reported on standard
// error at teardown, as is anything AddressSanitizer finds, leaks included),
// and its ports are free afterwards.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/PlainRelay.hpp"

namespace
{
	using Clock = std::chrono::steady_clock;
	using std::chrono::milliseconds;

	constexpr size_t Consumers { 10u };
	constexpr uint64_t PacketsPerSecond { 20000u };

	// Sends PacketsPerSecond RTP packets to the port, paced by the steady clock
	// in 1 ms ticks, until destroyed.
	class Load
	{
	public:
		explicit Load(uint16_t port) : thread([this, port]() { Run(port); }) {}
		~Load()
		{
			this->stop = true;
			this->thread.join();
		}

		Load(const Load&) = delete;
		Load& operator=(const Load&) = delete;

	private:
		void Run(uint16_t port)
		{
			const PlainTest::PlainPeer sender;
			const auto start = Clock::now();
			auto tick = start;
			uint64_t sent { 0u };

			while (!this->stop)
			{
				tick += milliseconds(1);
				std::this_thread::sleep_until(tick);

				const auto elapsed =
					std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
				const uint64_t due = PacketsPerSecond * static_cast<uint64_t>(elapsed) / 1000000u;

				for (; sent < due; ++sent)
				{
					const auto seq = static_cast<uint16_t>(sent);

					sender.SendTo(
						port,
						PlainTest::RtpPacket(
							100u, seq, static_cast<uint32_t>(960u * sent), PlainTest::RelaySenderSsrc, 200u));
				}
			}
		}

		std::atomic<bool> stop { false };
		std::thread thread;
	};

	bool UdpPortFree(uint16_t port)
	{
		const int fd = socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in addr
		{
		};

		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		const bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;

		close(fd);

		return bound;
	}

	struct Stop
	{
		const char* name;
		std::function<void(WorkerDriver&)> send;
	};

	class WorkerShutdownUnderLoad : public ::testing::TestWithParam<Stop>
	{
	};
} // namespace

TEST_P(WorkerShutdownUnderLoad, ClosesWithinASecondAndExitsCleanly)
{
	WorkerDriver worker;
	std::vector<PlainTest::PlainPeer> receivers(Consumers);
	std::vector<uint16_t> receiverPorts;

	for (const auto& receiver : receivers)
	{
		receiverPorts.push_back(receiver.Port());
	}

	ASSERT_TRUE(worker.AwaitRunning());

	const auto relay = PlainTest::SetUpRelay(worker, receiverPorts, {});

	ASSERT_TRUE(relay.error.empty()) << relay.error;

	std::vector<uint16_t> workerPorts { relay.inPort };

	for (size_t i { 0u }; i < Consumers; ++i)
	{
		auto dump = worker.Request(FBS::Request::Method::TRANSPORT_DUMP, "out" + std::to_string(i));

		ASSERT_NE(dump, nullptr);
		workerPorts.push_back(dump->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort());
	}

	const Load load(relay.inPort);

	// Every consumer forwards before the stop comes.
	for (const auto& receiver : receivers)
	{
		ASSERT_TRUE(receiver.Receive(milliseconds(5000)).has_value());
	}

	const auto stopAt = Clock::now();

	GetParam().send(worker);

	// The worker closes its channel last in its close, once every router,
	// transport and socket is gone: that is its own shutdown, and it must take
	// less than a second under this load.
	EXPECT_TRUE(worker.AwaitEndOfChannel(milliseconds(1000)));
	EXPECT_LT(Clock::now() - stopAt, milliseconds(1000));
	// Then the loop drains, the libraries are torn down and the sanitizer looks
	// for leaks; the scan stops the process' threads and its wall time grows
	// with the load of the machine (about 0.1 s of CPU), so the exit gets more.
	EXPECT_EQ(worker.Wait(milliseconds(5000)), 0);
	EXPECT_EQ(worker.Stderr(), "");

	for (const uint16_t port : workerPorts)
	{
		EXPECT_TRUE(UdpPortFree(port)) << port;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Stops, WorkerShutdownUnderLoad,
	::testing::Values(
		Stop { "SIGTERM", [](WorkerDriver& worker) { worker.Signal(SIGTERM); } },
		Stop { "WorkerClose", [](WorkerDriver& worker)
					 { worker.Notify(FBS::Notification::Event::WORKER_CLOSE, ""); } }),
	[](const ::testing::TestParamInfo<Stop>& stop) { return std::string(stop.param.name); });
