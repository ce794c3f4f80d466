/*
 * Drives TimerHandle on the real loop and checks one-shot and repeating expiry, replacement of a
 * pending timeout by a second Start, Restart with and without new values, a listener deleting the
 * timer inside its callback, and a listener whose throw aborts the process. RecordingListener is
 * shared by these tests. It counts calls and samples IsActive at notification time. The tests wait
 * on LoopTest's RunUntil with a predicate over those fields.
 */
#include "worker/handles/TimerHandle.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	// Counts notifications and records whether the timer reported itself active during the
	// callback. With deleteOnTimer set, it destroys the timer from inside OnTimer.
	class RecordingListener : public TimerHandle::Listener
	{
	public:
		void OnTimer(TimerHandle* timer) override
		{
			++this->calls;
			// This is sampled before any delete, so a one-shot timer (inactive here) can be told
			// apart from a repeating one (still active).
			this->activeInCall = timer->IsActive();

			if (this->deleteOnTimer)
			{
				// From here on the pointer dangles, and nothing after this line touches it.
				delete timer;
			}
		}

	public:
		int calls { 0 };
		bool activeInCall { false };
		bool deleteOnTimer { false };
	};

	class TimerHandleTest : public LoopTest
	{
	};
} // namespace

TEST_F(TimerHandleTest, ListenerMayDeleteTheTimerItIsToldAbout)
{
	RecordingListener listener;

	listener.deleteOnTimer = true;

	// The timer is heap-allocated because the listener deletes it; the test never frees it itself.
	auto* timer = new TimerHandle(&listener);

	// A timeout of 0 with repeat 0 fires once, on the next loop iteration.
	timer->Start(0u, 0u);

	ASSERT_TRUE(this->RunUntil([&] { return listener.calls > 0; }));
	EXPECT_EQ(listener.calls, 1);
	// A one-shot timer is inactive by the time it is told.
	EXPECT_FALSE(listener.activeInCall);
}

TEST_F(TimerHandleTest, StartReplacesTheTimeoutOfAnActiveTimer)
{
	RecordingListener listener;
	TimerHandle timer(&listener);

	// Stopping a timer never started is fine.
	EXPECT_NO_THROW(timer.Stop());
	EXPECT_FALSE(timer.IsActive());

	timer.Start(0u, 0u);
	// This call replaces the still-pending zero timeout before the loop ever runs. The two
	// non-blocking passes then show that the zero timeout is gone, since calls stays 0.
	timer.Start(3600000u, 5u);
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

	EXPECT_EQ(listener.calls, 0);
	EXPECT_TRUE(timer.IsActive());
	EXPECT_EQ(timer.GetTimeout(), 3600000u);
	EXPECT_EQ(timer.GetRepeat(), 5u);

	timer.Stop();

	EXPECT_FALSE(timer.IsActive());

	// Restart() takes the stored values again; the two-argument form replaces
	// them.
	timer.Restart();

	EXPECT_TRUE(timer.IsActive());
	EXPECT_EQ(timer.GetTimeout(), 3600000u);

	// The two-argument form stores 0 and 0, so the timer fires once on the next pass and then goes
	// inactive.
	timer.Restart(0u, 0u);

	ASSERT_TRUE(this->RunUntil([&] { return listener.calls > 0; }));
	EXPECT_EQ(listener.calls, 1);
	EXPECT_FALSE(timer.IsActive());
}

TEST_F(TimerHandleTest, RepeatingTimerStaysActiveAfterExpiry)
{
	RecordingListener listener;
	TimerHandle timer(&listener);

	// The zero timeout fires at once, and the one-hour repeat keeps the timer armed both during
	// and after the callback.
	timer.Start(0u, 3600000u);

	ASSERT_TRUE(this->RunUntil([&] { return listener.calls > 0; }));
	EXPECT_TRUE(listener.activeInCall);
	EXPECT_TRUE(timer.IsActive());
}

// A throw out of a timer is a broken invariant, never something to unwind
// through libuv.
TEST_F(TimerHandleTest, ListenerThrowingFromTheTimerAborts)
{
	struct ThrowingListener : public TimerHandle::Listener
	{
		void OnTimer(TimerHandle* /*timer*/) override { throw std::runtime_error("tick"); }
	} listener;

	// The block runs in the death-test child, so the abort message, which carries the exception
	// text, is matched on its stderr.
	EXPECT_DEATH(
		{
			TimerHandle timer(&listener);

			timer.Start(0u, 0u);
			this->RunUntil([] { return false; });
		},
		"\\(ABORT\\) Utils::CallbackGuard::OnException\\(\\) \\| failed assertion `receiveTag != "
		"nullptr`: TimerHandle::onTimer threw: tick");
}
