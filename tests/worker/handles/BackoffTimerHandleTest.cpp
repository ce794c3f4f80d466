/*
 * Checks BackoffTimerHandle through its public calls. Start arms the inner timer with the base
 * timeout. Each expiry tells the listener and then rearms the timer with a timeout grown by the
 * chosen algorithm. A stop flag, a restart limit, a rejected base or Stop ends the run.
 * RecordingListener logs the loop time and running state at each OnTimer call, and at chosen call
 * numbers it sets the stop flag, swaps the base or deletes the timer. Most tests drive expiries by
 * hand through TestClock and read each armed timeout back from GetTimer.
 */
#include "worker/handles/BackoffTimerHandle.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	using Algorithm = BackoffTimerHandle::BackoffAlgorithm;

	// The largest base accepted, which the messages below print as 9223372036854775807; Pow62
	// doubled is 2^63, one more than Max.
	constexpr uint64_t Max { BackoffTimerHandle::MaxTimeoutMs };
	constexpr uint64_t Pow62 { uint64_t { 1u } << 62 };

	class RecordingListener : public BackoffTimerHandle::Listener
	{
	public:
		// call is the 1-based count taken after the push, so a trigger field left at 0 never
		// matches and each trigger fires on exactly one call.
		void OnTimer(BackoffTimerHandle* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override
		{
			this->callTimesMs.push_back(DepLibUV::NowMs());
			this->runningInCall.push_back(backoffTimer->IsRunning());

			const auto call = this->callTimesMs.size();

			if (call == this->stopAtCall)
			{
				stop = true;
			}

			if (call == this->newBaseAtCall)
			{
				baseTimeoutMs = this->newBaseMs;
			}

			if (call == this->deleteAtCall)
			{
				// Nothing after this touches backoffTimer, because it may be freed here while its
				// own expiry is still running.
				delete backoffTimer;
			}
		}

	public:
		std::vector<uint64_t> callTimesMs;
		std::vector<bool> runningInCall;
		size_t stopAtCall { 0u };
		size_t newBaseAtCall { 0u };
		uint64_t newBaseMs { 0u };
		size_t deleteAtCall { 0u };
	};

	class BackoffTimerHandleTest : public LoopTest
	{
	};
} // namespace

TEST_F(BackoffTimerHandleTest, RestartTimeoutsGrowUpToTheCap)
{
	// Each case lists the timeout armed by Start and then after each expiry. With base 100 and cap
	// 300 the doubling gives 100, 200, then 400 clamped to 300. With base 500 the first timeout is
	// 500, so the cap only applies on restarts. FIXED ignores the cap. Pow62 doubled overflows Max
	// and is clamped to it.
	const struct
	{
		Algorithm algorithm;
		uint64_t baseMs;
		std::optional<uint64_t> capMs;
		std::vector<uint64_t> timeoutsMs; // after Start, then after each expiry
	} cases[] = {
		{ Algorithm::EXPONENTIAL, 100u, 300u, { 100u, 200u, 300u, 300u } },
		{ Algorithm::EXPONENTIAL, 100u, std::nullopt, { 100u, 200u, 400u, 800u } },
		{ Algorithm::EXPONENTIAL, 500u, 300u, { 500u, 300u, 300u } },
		{ Algorithm::EXPONENTIAL, 0u, std::nullopt, { 0u, 0u, 0u } },
		{ Algorithm::FIXED, 100u, 50u, { 100u, 100u, 100u } },
		{ Algorithm::EXPONENTIAL, Max, std::nullopt, { Max, Max, Max } },
		{ Algorithm::EXPONENTIAL, Pow62, std::nullopt, { Pow62, Max } },
		{ Algorithm::EXPONENTIAL, Pow62 + 1u, Pow62 + 5u, { Pow62 + 1u, Pow62 + 5u } },
		{ Algorithm::EXPONENTIAL,
			3u,
			std::nullopt,
			{ 3u, 6u, 12u, 24u, 48u, 96u, 192u, 384u, 768u, 1536u, 3072u } },
	};

	for (const auto& c : cases)
	{
		// An absent cap prints as 0.
		SCOPED_TRACE(::testing::Message() << "base " << c.baseMs << " cap " << c.capMs.value_or(0u));

		RecordingListener listener;
		// No restart limit is passed, so only the cases' own lengths bound the expiries.
		BackoffTimerHandle backoff(&listener, c.baseMs, c.algorithm, c.capMs, std::nullopt);
		std::vector<uint64_t> timeoutsMs;

		backoff.Start();
		timeoutsMs.push_back(backoff.GetTimer()->GetTimeout());

		while (timeoutsMs.size() < c.timeoutsMs.size())
		{
			// Runs the expiry path directly, without the loop and without advancing the clock.
			TestClock::Expire(backoff.GetTimer(), &backoff);
			timeoutsMs.push_back(backoff.GetTimer()->GetTimeout());
		}

		EXPECT_EQ(timeoutsMs, c.timeoutsMs);
		// Nothing stopped the run, so it is still going after every restart.
		EXPECT_TRUE(backoff.IsRunning());
	}
}

TEST_F(BackoffTimerHandleTest, ListenerIsToldAtEachExpiry)
{
	// The clock starts at 0 and each Fire advances it by the armed timeout before expiring.
	TestClock clock(0u);
	RecordingListener listener;
	BackoffTimerHandle backoff(&listener, 100u, Algorithm::EXPONENTIAL, 300u, std::nullopt);

	backoff.Start();

	for (int i { 0 }; i < 4; ++i)
	{
		clock.Fire(backoff.GetTimer(), &backoff);
	}

	// Worked: 100, then 100+200=300, then 300+300 (400 capped) = 600, then 600+300 = 900.
	EXPECT_EQ(listener.callTimesMs, (std::vector<uint64_t> { 100u, 300u, 600u, 900u }));
}

// Base 0 with FIXED fires at once on each loop turn. With 0 restarts the first call is already the
// last and sees the handle not running. With 2, the third call does.
TEST_F(BackoffTimerHandleTest, MaxRestartsBoundsTheCallsOnTheLoop)
{
	const struct
	{
		size_t maxRestarts;
		std::vector<bool> runningInCall;
	} cases[] = {
		{ 0u, { false } },
		{ 2u, { true, true, false } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.maxRestarts);

		RecordingListener listener;
		BackoffTimerHandle backoff(&listener, 0u, Algorithm::FIXED, std::nullopt, c.maxRestarts);

		// Guards against a timer that never stops.
		listener.stopAtCall = 10u;

		backoff.Start();
		// Returns once the timer is no longer active.
		DepLibUV::RunLoop();

		EXPECT_EQ(listener.runningInCall, c.runningInCall);
		EXPECT_FALSE(backoff.IsRunning());
		EXPECT_FALSE(backoff.GetTimer()->IsActive());
	}
}

TEST_F(BackoffTimerHandleTest, StopFlagEndsTheRunAndStartBeginsAnother)
{
	RecordingListener listener;
	BackoffTimerHandle backoff(&listener, 100u, Algorithm::EXPONENTIAL, std::nullopt, std::nullopt);

	listener.stopAtCall = 2u;

	backoff.Start();
	TestClock::Expire(backoff.GetTimer(), &backoff);
	TestClock::Expire(backoff.GetTimer(), &backoff);

	EXPECT_FALSE(backoff.GetTimer()->IsActive());
	// Nothing said it ran out, only that it should not restart.
	EXPECT_TRUE(backoff.IsRunning());

	backoff.Start();
	// A new Start begins growth again from the base.
	EXPECT_EQ(backoff.GetTimer()->GetTimeout(), 100u);

	TestClock::Expire(backoff.GetTimer(), &backoff);
	EXPECT_EQ(backoff.GetTimer()->GetTimeout(), 200u);

	backoff.Stop();
	EXPECT_FALSE(backoff.IsRunning());
	EXPECT_FALSE(backoff.GetTimer()->IsActive());
}

TEST_F(BackoffTimerHandleTest, ListenerMayChangeTheBase)
{
	RecordingListener listener;
	BackoffTimerHandle backoff(&listener, 100u, Algorithm::EXPONENTIAL, std::nullopt, std::nullopt);

	listener.newBaseAtCall = 1u;
	listener.newBaseMs = 1000u;

	backoff.Start();
	TestClock::Expire(backoff.GetTimer(), &backoff);

	// 2000 is the new base 1000 doubled once, so the timeout comes from the base in force and the
	// expiry count, not from the previous 100 ms.
	EXPECT_EQ(backoff.GetTimer()->GetTimeout(), 2000u);
}

TEST_F(BackoffTimerHandleTest, OverLargeBaseFromTheListenerEndsTheRunWithoutThrowing)
{
	SettingsGuard settings;
	TestLogSink sink;
	RecordingListener listener;
	BackoffTimerHandle backoff(&listener, 100u, Algorithm::EXPONENTIAL, std::nullopt, std::nullopt);

	listener.newBaseAtCall = 1u;
	listener.newBaseMs = Max + 1u;

	backoff.Start();

	// The rejected base is logged once as an error, not thrown out of the expiry.
	EXPECT_NO_THROW(TestClock::Expire(backoff.GetTimer(), &backoff));
	EXPECT_EQ(
		sink.lines, std::vector<std::string> { "EBackoffTimerHandle::OnTimer() | base timeout "
																					 "(9223372036854775808 ms) cannot be greater than "
																					 "9223372036854775807 ms" });
	// The bad base ends the run and leaves the timer disarmed.
	EXPECT_FALSE(backoff.IsRunning());
	EXPECT_FALSE(backoff.GetTimer()->IsActive());

	// The base in force is unchanged.
	backoff.Start();
	EXPECT_EQ(backoff.GetTimer()->GetTimeout(), 100u);
}

TEST_F(BackoffTimerHandleTest, OverLargeBaseIsRefused)
{
	RecordingListener listener;

	// The constructor applies the same limit as SetBaseTimeoutMs.
	EXPECT_THROW(
		BackoffTimerHandle(&listener, Max + 1u, Algorithm::FIXED, std::nullopt, std::nullopt),
		QuorvelError);

	// Exactly Max is accepted.
	BackoffTimerHandle backoff(&listener, Max, Algorithm::FIXED, std::nullopt, std::nullopt);

	try
	{
		backoff.SetBaseTimeoutMs(Max + 1u);
		ADD_FAILURE() << "no error thrown";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(
			error.what(),
			"base timeout (9223372036854775808 ms) cannot be greater than 9223372036854775807 ms");
	}

	backoff.Start();
	// The failed setter left the base at Max.
	EXPECT_EQ(backoff.GetTimer()->GetTimeout(), Max);
}

TEST_F(BackoffTimerHandleTest, ListenerMayDeleteTheTimerWithoutStoppingIt)
{
	RecordingListener listener;
	// Heap-allocated because the listener deletes it at call 2; the test never deletes it itself.
	auto* backoff =
		new BackoffTimerHandle(&listener, 0u, Algorithm::FIXED, std::nullopt, std::nullopt);

	listener.deleteAtCall = 2u;

	backoff->Start();
	DepLibUV::RunLoop();

	// The loop returned after two calls, so deleting inside OnTimer ended the run with no third
	// expiry.
	EXPECT_EQ(listener.callTimesMs.size(), 2u);
}
