/*
 * Checks DepLibUV's life cycle from the outside. ClassInit creates the loop, RunLoop needs a loop
 * and returns once nothing keeps it busy, and ClassDestroy walks the handles still alive, closes
 * them and resets the loop to null. ClassDestroy reports each handle it finds to stderr unless the
 * log level is NONE. The clock checks show that NowMs and NowNs read a live TestClock, with the
 * innermost one winning, and read real uv_hrtime once none is left.
 */
#include "worker/DepLibUV.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"

TEST(DepLibUV, TeardownClosesAndReportsStrayHandles)
{
	const std::string active =
		"DepLibUV::onWalk() | alive UV handle found (this shouldn't happen) [type:timer, active:1, "
		"closing:0, has_ref:1]\n";
	const std::string closing =
		"DepLibUV::onWalk() | alive UV handle found (this shouldn't happen) [type:prepare, active:0, "
		"closing:1, has_ref:0]\n";
	// Reports come in walk order, timer first and then prepare. At NONE, nothing is written, yet
	// the same handles are still handled.
	const struct
	{
		LogLevel level;
		std::string expected;
	} cases[] = {
		{ LogLevel::ERROR, active + closing },
		{ LogLevel::NONE, "" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.level));

		SettingsGuard settings;

		Settings::configuration.logLevel = c.level;
		DepLibUV::ClassInit();

		// Left running.
		auto* timer = new uv_timer_t;

		uv_timer_init(DepLibUV::loop, timer);
		uv_timer_start(
			timer, [](uv_timer_t*) {}, 3600000u, 0u);

		// Closing already: reported, not closed a second time.
		static int closeCalls;
		auto* prepare = new uv_prepare_t;

		// The counter is static because a captureless lambda, which uv_close needs, cannot capture
		// it. It is reset every iteration.
		closeCalls = 0;
		uv_prepare_init(DepLibUV::loop, prepare);
		// The handle is unreferenced so its report line reads has_ref:0.
		uv_unref(reinterpret_cast<uv_handle_t*>(prepare));
		uv_close(
			reinterpret_cast<uv_handle_t*>(prepare),
			[](uv_handle_t* handle)
			{
				++closeCalls;
				delete reinterpret_cast<uv_prepare_t*>(handle);
			});

		::testing::internal::CaptureStderr();
		DepLibUV::ClassDestroy();

		EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
		// One call shows that ClassDestroy let the pending close finish instead of closing the
		// handle a second time.
		EXPECT_EQ(closeCalls, 1);
		// The loop being null lets the next iteration's ClassInit start a fresh one.
		EXPECT_EQ(DepLibUV::loop, nullptr);
	}
}

TEST(DepLibUV, RunLoopReturnsOnceNoHandleIsActive)
{
	DepLibUV::ClassInit();

	static int calls;
	auto* timer = new uv_timer_t;

	calls = 0;
	uv_timer_init(DepLibUV::loop, timer);
	// A zero timeout fires on the first loop pass. The callback closes its own timer, which leaves
	// no active handle, so RunLoop can return.
	uv_timer_start(
		timer,
		[](uv_timer_t* handle)
		{
			++calls;
			uv_close(
				reinterpret_cast<uv_handle_t*>(handle),
				[](uv_handle_t* closed) { delete reinterpret_cast<uv_timer_t*>(closed); });
		},
		0u, 0u);

	DepLibUV::RunLoop();

	EXPECT_EQ(calls, 1);

	::testing::internal::CaptureStderr();
	DepLibUV::ClassDestroy();
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DepLibUV, RunLoopWithoutLoopAborts)
{
	// This depends on the earlier tests having destroyed their loops.
	ASSERT_EQ(DepLibUV::loop, nullptr);

	EXPECT_DEATH(
		DepLibUV::RunLoop(), "\\(ABORT\\) DepLibUV::RunLoop\\(\\) \\| failed assertion "
												 "`DepLibUV::loop != nullptr`: loop unset");
}

TEST(DepLibUV, ClockFollowsTheTestClockWhileItLives)
{
	const uint64_t before = uv_hrtime();

	{
		TestClock clock(5000u);

		EXPECT_EQ(DepLibUV::NowMs(), 5000u);

		// 5000 ms is 5000000000 ns, plus 1999999 gives 5001999999 ns. NowMs drops the part below a
		// millisecond, giving 5001.
		clock.AdvanceNs(1999999u);

		EXPECT_EQ(DepLibUV::NowNs(), 5001999999u);
		EXPECT_EQ(DepLibUV::NowMs(), 5001u);

		{
			TestClock inner(7u);

			EXPECT_EQ(DepLibUV::NowMs(), 7u);
		}

		EXPECT_EQ(DepLibUV::NowMs(), 5001u);
	}

	// With every TestClock gone, the reading must fall between two real uv_hrtime samples.
	const uint64_t now = DepLibUV::NowNs();

	EXPECT_GE(now, before);
	EXPECT_LE(now, uv_hrtime());
}
