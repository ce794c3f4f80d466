#pragma once

#include <cstdint>

#include <uv.h>

// The event loop of this thread and the clock every subsystem reads.
//
// Every libuv handle of the worker is allocated with `new` of its libuv type
// and freed in its close callback: the teardown sweep frees a handle left open
// by its address alone.
class DepLibUV
{
public:
	static void ClassInit();
	static void ClassDestroy();
	static void PrintVersion();
	static void RunLoop();

	// Milliseconds of the monotonic high-resolution clock.
	static uint64_t NowMs() { return DepLibUV::NowNs() / 1000000u; }

	// Nanoseconds of the monotonic high-resolution clock. Never the loop's cached
	// time: callers compare it with times taken inside the same loop turn.
	static uint64_t NowNs()
	{
		if (DepLibUV::testClockNs) [[unlikely]]
		{
			return *DepLibUV::testClockNs;
		}

		return uv_hrtime();
	}

	// Makes NowMs()/NowNs() of this thread read `*nowNs` (null: the real clock
	// again) and returns the previous setting. Only tests call it, through
	// tests/TestClock.hpp.
	static const uint64_t* SetTestClock(const uint64_t* nowNs)
	{
		const auto* previous = DepLibUV::testClockNs;

		DepLibUV::testClockNs = nowNs;

		return previous;
	}

public:
	// Defined inline so that the constant-initialised pointers are read in place,
	// without a call to a thread-local wrapper.
	inline static thread_local uv_loop_t* loop { nullptr };

private:
	inline static thread_local const uint64_t* testClockNs { nullptr };
};
