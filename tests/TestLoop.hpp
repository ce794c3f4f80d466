#pragma once

// LoopTest: fixture of tests that use real libuv handles. Each test gets a
// fresh loop on this thread (DepLibUV::loop). After the test body the fixture
// runs the loop until every handle has finished closing and fails the test if
// any is left: a wrapper that never closes or never frees its handle shows up
// here (and as a leak under the sanitizers).
//
//   class UdpSocketHandleTest : public LoopTest {};
//
//   TEST_F(UdpSocketHandleTest, Receives)
//   {
//     ...
//     ASSERT_TRUE(RunUntil([&] { return received; }));
//   }
//
// RunUntil(done) runs loop iterations until done() holds and returns false if
// 10 s pass first: a watchdog against a hang, never a wait for a result. Use
// 127.0.0.1 and port 0 only. SIGPIPE is ignored, as the worker does, so that a
// write to a closed peer fails instead of ending the test program.

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <uv.h>

#include "worker/DepLibUV.hpp"

class LoopTest : public ::testing::Test
{
protected:
	static constexpr uint64_t WatchdogMs { 10000u };

	void SetUp() override
	{
		std::signal(SIGPIPE, SIG_IGN);

		DepLibUV::ClassInit();

		this->watchdog = new uv_timer_t;
		uv_timer_init(DepLibUV::loop, this->watchdog);
		uv_unref(reinterpret_cast<uv_handle_t*>(this->watchdog));

		this->check = new uv_prepare_t;
		uv_prepare_init(DepLibUV::loop, this->check);
		uv_unref(reinterpret_cast<uv_handle_t*>(this->check));
	}

	void TearDown() override
	{
		const bool drained = this->RunUntil([this] { return this->Handles().empty(); });

		EXPECT_TRUE(drained) << "handles left on the loop: " << this->Handles();

		uv_close(
			reinterpret_cast<uv_handle_t*>(this->watchdog),
			[](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
		uv_close(
			reinterpret_cast<uv_handle_t*>(this->check),
			[](uv_handle_t* handle) { delete reinterpret_cast<uv_prepare_t*>(handle); });
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

		// Sweeps (and reports on standard error) whatever a failed test left.
		DepLibUV::ClassDestroy();
	}

	bool RunUntil(const std::function<bool()>& done)
	{
		bool expired { false };
		auto* handle = reinterpret_cast<uv_handle_t*>(this->watchdog);

		this->watchdog->data = &expired;
		// The loop's clock stands still while a test works without running it;
		// the watchdog counts from now, not from the loop's last iteration.
		uv_update_time(DepLibUV::loop);
		uv_timer_start(
			this->watchdog, [](uv_timer_t* timer) { *static_cast<bool*>(timer->data) = true; },
			WatchdogMs, 0u);
		uv_ref(handle);

		// Checked again just before the loop would block, so that an iteration
		// whose callbacks met the condition does not wait for the next event.
		this->check->data = const_cast<std::function<bool()>*>(&done);
		uv_prepare_start(
			this->check,
			[](uv_prepare_t* prepare)
			{
				if ((*static_cast<std::function<bool()>*>(prepare->data))())
				{
					uv_stop(prepare->loop);
				}
			});

		while (!done() && !expired)
		{
			uv_run(DepLibUV::loop, UV_RUN_ONCE);
		}

		uv_prepare_stop(this->check);
		uv_unref(handle);
		uv_timer_stop(this->watchdog);

		return !expired;
	}

	// Types of the handles on the loop other than the fixture's own, space-separated.
	std::string Handles() const
	{
		struct Walk
		{
			const uv_handle_t* watchdog;
			const uv_handle_t* check;
			std::string types;
		} walk { reinterpret_cast<const uv_handle_t*>(this->watchdog),
						 reinterpret_cast<const uv_handle_t*>(this->check),
						 {} };

		uv_walk(
			DepLibUV::loop,
			[](uv_handle_t* handle, void* arg)
			{
				auto* state = static_cast<Walk*>(arg);

				if (handle != state->watchdog && handle != state->check)
				{
					state->types.append(state->types.empty() ? "" : " ");
					state->types.append(uv_handle_type_name(uv_handle_get_type(handle)));
				}
			},
			&walk);

		return walk.types;
	}

private:
	uv_timer_t* watchdog { nullptr };
	uv_prepare_t* check { nullptr };
};
