#include "worker/DepUsrSCTP.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <usrsctp.h>

#include "rtc/transports/SctpAssociation.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/transports/SctpAssociationRecorder.hpp"
#include "worker/DepLibUV.hpp"

namespace
{
	constexpr uint16_t SctpPort { 5000u };
	// RFC 9260 section 3.3.2: INIT.
	constexpr uint8_t InitChunkType { 1u };

	sockaddr_conn socketAddress(uint64_t id)
	{
		sockaddr_conn address {};

		address.sconn_family = AF_CONN;
		address.sconn_port = htons(SctpPort);
		address.sconn_addr = reinterpret_cast<void*>(id);

		return address;
	}

	// An AF_CONN socket at `id`, not connected yet.
	struct socket* openSocket(uint64_t id)
	{
		usrsctp_register_address(reinterpret_cast<void*>(id));

		struct socket* socket =
			usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);

		EXPECT_NE(socket, nullptr);
		EXPECT_EQ(usrsctp_set_non_blocking(socket, 1), 0);

		const sockaddr_conn address = socketAddress(id);

		EXPECT_EQ(
			usrsctp_bind(
				socket, reinterpret_cast<sockaddr*>(const_cast<sockaddr_conn*>(&address)), sizeof(address)),
			0);

		return socket;
	}

	void closeSocket(struct socket* socket, uint64_t id)
	{
		usrsctp_close(socket);
		usrsctp_deregister_address(reinterpret_cast<void*>(id));
	}

	// An association as the registry sees it. Once connecting, it sends INIT
	// chunks to a peer that never answers (the library sends them through the
	// output callback and retransmits them on its timers).
	class TestSctpAssociation
	{
	public:
		explicit TestSctpAssociation(bool connecting = false)
				: association(&this->recorder, 1024u, 1024u, 262144u, 262144u, false)
		{
			if (connecting)
			{
				this->association.TransportConnected();
				this->association.HandleDataProducer();
			}
		}

		uint64_t GetId() const { return this->association.GetId(); }

		size_t CountInits() const
		{
			size_t count { 0u };

			for (const auto& packet : this->recorder.sent)
			{
				// Common header of 12 bytes, then the first chunk's type.
				count += packet.size() > 12u && packet[12] == InitChunkType ? 1u : 0u;
			}

			return count;
		}

	public:
		SctpAssociationRecorder recorder;
		RTC::SctpAssociation association;
	};

	// Starts `body` on a thread of its own with a loop and a checker, as a
	// second worker of the process would.
	std::thread startWorkerThread(std::function<void()> body)
	{
		return std::thread(
			[body = std::move(body)]
			{
				DepLibUV::ClassInit();
				DepUsrSCTP::ClassInit();
				DepUsrSCTP::CreateChecker();

				body();

				DepUsrSCTP::CloseChecker();
				DepUsrSCTP::ClassDestroy();
				uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
				DepLibUV::ClassDestroy();
			});
	}

	void onWorkerThread(std::function<void()> body)
	{
		startWorkerThread(std::move(body)).join();
	}

	// Stands in for the library's timer entry and records how the ticks of all
	// threads reach it. Atomics, so that ticks that do overlap are seen rather
	// than being a race of the test itself.
	struct TickWatch
	{
		static void Reset(uint64_t startMs)
		{
			TickWatch::startMs = startMs;
			TickWatch::inside = 0;
			TickWatch::overlapped = false;
			TickWatch::outOfStep = false;
			TickWatch::handedOverMs = 0u;
			TickWatch::latestMs = startMs;
		}

		static void Handle(uint32_t elapsedMs)
		{
			if (TickWatch::inside.fetch_add(1) != 0)
			{
				TickWatch::overlapped = true;
			}

			// Holds the entry open for a while, so that a tick of another thread
			// that nothing keeps out comes in meanwhile.
			for (int i { 0 }; i < HoldYields && !TickWatch::overlapped; ++i)
			{
				std::this_thread::yield();
			}

			// The ticking thread's clock: handed-over time must bring the
			// library exactly to the latest tick so far.
			TickWatch::latestMs = std::max(TickWatch::latestMs.load(), DepLibUV::NowMs());
			TickWatch::handedOverMs += elapsedMs;

			if (TickWatch::startMs + TickWatch::handedOverMs != TickWatch::latestMs)
			{
				TickWatch::outOfStep = true;
			}

			TickWatch::inside.fetch_sub(1);
		}

		static constexpr int HoldYields { 100 };

		static inline uint64_t startMs { 0u };
		static inline std::atomic<int> inside { 0 };
		static inline std::atomic<bool> overlapped { false };
		static inline std::atomic<bool> outOfStep { false };
		static inline std::atomic<uint64_t> handedOverMs { 0u };
		static inline std::atomic<uint64_t> latestMs { 0u };
	};

	class DepUsrSCTPTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();
		}

		void TearDown() override
		{
			if (DepUsrSCTP::GetChecker())
			{
				DepUsrSCTP::CloseChecker();
			}

			DepUsrSCTP::ClassDestroy();
			LoopTest::TearDown();
		}

		static DepUsrSCTP::Checker* Checker() { return DepUsrSCTP::GetChecker(); }
	};
} // namespace

TEST_F(DepUsrSCTPTest, IdsStartAtOneAndSkipThoseInUse)
{
	auto first = std::make_unique<TestSctpAssociation>();
	auto second = std::make_unique<TestSctpAssociation>();

	EXPECT_EQ(first->GetId(), 1u);
	EXPECT_EQ(second->GetId(), 2u);
	EXPECT_EQ(DepUsrSCTP::RetrieveSctpAssociation(1u), &first->association);
	EXPECT_EQ(DepUsrSCTP::RetrieveSctpAssociation(2u), &second->association);
	EXPECT_EQ(DepUsrSCTP::RetrieveSctpAssociation(0u), nullptr);
	EXPECT_EQ(DepUsrSCTP::RetrieveSctpAssociation(3u), nullptr);

	// A freed id is not handed out again while later ones are free.
	first.reset();

	EXPECT_EQ(DepUsrSCTP::RetrieveSctpAssociation(1u), nullptr);
	EXPECT_EQ(DepUsrSCTP::GetNextSctpAssociationId(), 3u);
}

TEST_F(DepUsrSCTPTest, LastUserResetsTheRegistry)
{
	// A second worker of the process comes and goes: the library and the
	// registry stay as they are.
	onWorkerThread([] { EXPECT_EQ(DepUsrSCTP::GetNextSctpAssociationId(), 1u); });

	EXPECT_EQ(DepUsrSCTP::GetNextSctpAssociationId(), 2u);

	// The last user resets the ids; the next first user starts from 1 again.
	DepUsrSCTP::ClassDestroy();
	DepUsrSCTP::ClassInit();

	EXPECT_EQ(DepUsrSCTP::GetNextSctpAssociationId(), 1u);
}

TEST_F(DepUsrSCTPTest, ConcurrentStartsShareOneLibrary)
{
	constexpr int Threads { 4 };
	std::latch start(Threads);
	std::vector<std::thread> threads;
	std::vector<uint64_t> ids(Threads);

	for (int i { 0 }; i < Threads; ++i)
	{
		threads.emplace_back(
			[&, i]
			{
				start.arrive_and_wait();
				DepUsrSCTP::ClassInit();
				ids[i] = DepUsrSCTP::GetNextSctpAssociationId();
				DepUsrSCTP::ClassDestroy();
			});
	}

	for (auto& thread : threads)
	{
		thread.join();
	}

	// The fixture kept the library up: no thread reset the ids of another.
	std::sort(ids.begin(), ids.end());

	EXPECT_EQ(ids, (std::vector<uint64_t> { 1u, 2u, 3u, 4u }));
}

TEST_F(DepUsrSCTPTest, CheckerRunsWhileThisThreadHasAssociations)
{
	EXPECT_FALSE(Checker()->IsRunning());

	for (int round { 0 }; round < 2; ++round)
	{
		SCOPED_TRACE(round);

		auto first = std::make_unique<TestSctpAssociation>();

		ASSERT_TRUE(Checker()->IsRunning());
		EXPECT_EQ(Checker()->GetTimer()->GetTimeout(), DepUsrSCTP::Checker::IntervalMs);
		EXPECT_EQ(Checker()->GetTimer()->GetRepeat(), DepUsrSCTP::Checker::IntervalMs);

		auto second = std::make_unique<TestSctpAssociation>();

		first.reset();
		EXPECT_TRUE(Checker()->IsRunning());

		second.reset();
		EXPECT_FALSE(Checker()->IsRunning());
	}
}

// Two workers of one process: each thread's checker follows that thread's
// own associations, whichever thread registers first or deregisters last.
TEST_F(DepUsrSCTPTest, EachThreadsCheckerFollowsItsOwnAssociations)
{
	std::latch otherRegistered(2);
	std::latch thisDeregistered(2);
	bool otherRunningAtStart { false };
	bool otherRunningAfterThisLeft { false };
	bool otherRunningAtEnd { true };
	auto association = std::make_unique<TestSctpAssociation>();

	ASSERT_TRUE(Checker()->IsRunning());

	std::thread other(
		[&]
		{
			DepLibUV::ClassInit();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();

			{
				TestSctpAssociation its;

				otherRunningAtStart = DepUsrSCTP::GetChecker()->IsRunning();
				otherRegistered.arrive_and_wait();
				thisDeregistered.arrive_and_wait();
				otherRunningAfterThisLeft = DepUsrSCTP::GetChecker()->IsRunning();
			}

			otherRunningAtEnd = DepUsrSCTP::GetChecker()->IsRunning();

			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
			uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
			DepLibUV::ClassDestroy();
		});

	otherRegistered.arrive_and_wait();
	association.reset();

	const bool thisRunningAfterLeaving = Checker()->IsRunning();

	thisDeregistered.arrive_and_wait();
	other.join();

	EXPECT_TRUE(otherRunningAtStart);
	EXPECT_FALSE(thisRunningAfterLeaving);
	EXPECT_TRUE(otherRunningAfterThisLeft);
	EXPECT_FALSE(otherRunningAtEnd);
}

// The library's timers are process-wide: ticks of two threads together hand
// over each millisecond once.
TEST_F(DepUsrSCTPTest, TicksOfSeveralThreadsCountTimeOnce)
{
	auto association = std::make_unique<TestSctpAssociation>();

	const struct
	{
		bool otherThread;
		uint64_t nowMs;
		uint32_t elapsedMs;
	} ticks[] = {
		{ false, 5000u, 0u },  // first tick since there are associations
		{ true, 5010u, 10u },  // the other worker's checker
		{ false, 5010u, 0u },  // same instant: already counted
		{ false, 5020u, 10u }, // not 20
		{ true, 5015u, 0u },   // the other thread's clock read earlier
		{ true, 5032u, 12u },
	};

	for (const auto& tick : ticks)
	{
		SCOPED_TRACE(tick.nowMs);

		uint32_t elapsedMs { 0u };

		if (tick.otherThread)
		{
			std::thread([&] { elapsedMs = DepUsrSCTP::TakeElapsedMs(tick.nowMs); }).join();
		}
		else
		{
			elapsedMs = DepUsrSCTP::TakeElapsedMs(tick.nowMs);
		}

		EXPECT_EQ(elapsedMs, tick.elapsedMs);
	}

	// Without associations the time is not the library's: the next first tick
	// hands over nothing.
	association.reset();
	association = std::make_unique<TestSctpAssociation>();

	EXPECT_EQ(DepUsrSCTP::TakeElapsedMs(9000u), 0u);
	EXPECT_EQ(DepUsrSCTP::TakeElapsedMs(9010u), 10u);
}

// Two workers' checkers tick at the same instants: their ticks enter the
// library one at a time, each in step with the time it hands over, and every
// millisecond reaches the library once.
TEST_F(DepUsrSCTPTest, TicksOfTwoThreadsReachTheLibraryOneAtATime)
{
	constexpr uint64_t StartMs { 5000u };
	constexpr int Ticks { 500 };

	TickWatch::Reset(StartMs);

	const DepUsrSCTP::TimersHandler previous = DepUsrSCTP::SetTimersHandler(TickWatch::Handle);
	std::latch start(2);
	const auto tick = [&]
	{
		TestClock clock(StartMs);
		auto* checker = DepUsrSCTP::GetChecker();

		start.arrive_and_wait();

		for (int i { 0 }; i < Ticks; ++i)
		{
			checker->OnTimer(checker->GetTimer());
			clock.AdvanceMs(DepUsrSCTP::Checker::IntervalMs);
		}
	};

	std::thread first = startWorkerThread(tick);
	std::thread second = startWorkerThread(tick);

	first.join();
	second.join();
	DepUsrSCTP::SetTimersHandler(previous);

	EXPECT_FALSE(TickWatch::overlapped.load());
	EXPECT_FALSE(TickWatch::outOfStep.load());
	EXPECT_EQ(TickWatch::handedOverMs.load(), (Ticks - 1) * DepUsrSCTP::Checker::IntervalMs);
}

// The checker's ticks drive the library's timers: an INIT that gets no answer
// is sent again once the initial retransmission timeout has passed on the
// loop clock, and no earlier.
TEST_F(DepUsrSCTPTest, CheckerTicksDriveTheLibraryTimers)
{
	TestClock clock;
	auto association = std::make_unique<TestSctpAssociation>(/*connecting*/ true);

	ASSERT_EQ(association->CountInits(), 1u);
	ASSERT_TRUE(Checker()->IsRunning());

	const uint64_t rtoInitialMs = usrsctp_sysctl_get_sctp_rto_initial_default();
	uint64_t passedMs { 0u };

	// The first tick hands over nothing; then every tick 10 ms.
	TestClock::Expire(Checker()->GetTimer(), Checker());

	while (association->CountInits() == 1u && passedMs < 2u * rtoInitialMs)
	{
		clock.Fire(Checker()->GetTimer(), Checker());
		passedMs += DepUsrSCTP::Checker::IntervalMs;
	}

	EXPECT_EQ(association->CountInits(), 2u);
	EXPECT_GE(passedMs, rtoInitialMs);
	EXPECT_LE(passedMs, rtoInitialMs + DepUsrSCTP::Checker::IntervalMs);
}

TEST_F(DepUsrSCTPTest, OutputForAnUnknownIdIsDropped)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	// An address the library knows but no association in the registry.
	const uint64_t id = DepUsrSCTP::GetNextSctpAssociationId();
	struct socket* socket = openSocket(id);
	sockaddr_conn address = socketAddress(id);

	usrsctp_connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));

	ASSERT_FALSE(log.sink.lines.empty());
	EXPECT_EQ(log.sink.lines[0], "WDepUsrSCTP::onSendSctpData() | no SctpAssociation found");

	closeSocket(socket, id);
}

TEST_F(DepUsrSCTPTest, CheckerCanBeCreatedAgainAfterClosing)
{
	DepUsrSCTP::CloseChecker();
	EXPECT_EQ(DepUsrSCTP::GetChecker(), nullptr);

	DepUsrSCTP::CreateChecker();
	EXPECT_NE(DepUsrSCTP::GetChecker(), nullptr);
}

TEST_F(DepUsrSCTPTest, BrokenInvariantsAbort)
{
	EXPECT_DEATH(DepUsrSCTP::CreateChecker(), "Checker already created");

	{
		TestSctpAssociation association;

		EXPECT_DEATH(
			DepUsrSCTP::RegisterSctpAssociation(&association.association),
			"the id of the SctpAssociation is already in the map");
	}

	DepUsrSCTP::CloseChecker();

	EXPECT_DEATH(DepUsrSCTP::CloseChecker(), "Checker not created");
	EXPECT_DEATH(std::make_unique<TestSctpAssociation>(), "Checker not created");
}

TEST_F(DepUsrSCTPTest, DeregisteringAnUnknownAssociationAborts)
{
	TestSctpAssociation association;

	EXPECT_DEATH(
		{
			DepUsrSCTP::DeregisterSctpAssociation(&association.association);
			DepUsrSCTP::DeregisterSctpAssociation(&association.association);
		},
		"SctpAssociation not found");
}
