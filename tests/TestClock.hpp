#pragma once

// TestClock: the time that DepLibUV::NowMs() and DepLibUV::NowNs() return on
// this thread while the object lives. Production code keeps reading the clock
// through DepLibUV and cannot tell.
//
//   TestClock clock(5000);          // NowMs() == 5000 from here on
//   clock.AdvanceMs(20);            // NowMs() == 5020
//   clock.Fire(timer, listener);    // NowMs() += timer's timeout, then it expires
//
// - One clock per thread, like the loop. Clocks nest: when an inner one ends,
//   the outer one (or the real clock) is back.
// - libuv timers run on the loop's own time, which no test can move. Code driven
//   by a TimerHandle is tested by advancing this clock and expiring the timer
//   with Fire() or Expire(), which call its listener's OnTimer() as the loop
//   would. Never sleep.
// - A BackoffTimerHandle is its inner timer's listener:
//   clock.Fire(backoff->GetTimer(), backoff).

#include <cstdint>

#include <gtest/gtest.h>

#include "worker/DepLibUV.hpp"
#include "worker/handles/TimerHandle.hpp"

class TestClock
{
public:
	explicit TestClock(uint64_t startMs = 1000000u)
			: nowNs(startMs * 1000000u), previous(DepLibUV::SetTestClock(&this->nowNs))
	{
	}
	TestClock(const TestClock&) = delete;
	TestClock& operator=(const TestClock&) = delete;
	~TestClock() { DepLibUV::SetTestClock(this->previous); }

public:
	uint64_t NowMs() const { return this->nowNs / 1000000u; }
	void SetMs(uint64_t ms) { this->nowNs = ms * 1000000u; }
	void AdvanceMs(uint64_t ms) { this->nowNs += ms * 1000000u; }
	void AdvanceNs(uint64_t ns) { this->nowNs += ns; }

	// Advances by the timer's timeout, then expires it.
	void Fire(TimerHandle* timer, TimerHandle::Listener* listener)
	{
		this->AdvanceMs(timer->GetTimeout());
		TestClock::Expire(timer, listener);
	}

	// Expires the timer now: a one-shot timer goes inactive first, as in the
	// loop, then the listener is told.
	static void Expire(TimerHandle* timer, TimerHandle::Listener* listener)
	{
		EXPECT_TRUE(timer->IsActive()) << "expiring a timer that is not running";

		if (timer->GetRepeat() == 0u)
		{
			timer->Stop();
		}

		listener->OnTimer(timer);
	}

private:
	uint64_t nowNs;
	const uint64_t* previous;
};
