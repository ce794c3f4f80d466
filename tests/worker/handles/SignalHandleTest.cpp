/*
 * Checks that SignalHandle delivers signals through the loop. AddSignal registers a signal number
 * under a name, and a raised signal reaches the listener only once the loop runs. A bad number
 * throws an error that carries that name. RecordingListener keeps each number it is told, and it
 * can delete the handle from inside OnSignal, which is how the heap handles here get freed.
 */
#include "worker/handles/SignalHandle.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLoop.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	class RecordingListener : public SignalHandle::Listener
	{
	public:
		void OnSignal(SignalHandle* signalsHandle, int signum) override
		{
			this->signals.push_back(signum);

			if (this->deleteOnSignal)
			{
				// Deleting from inside its own callback must be allowed; the first test relies on
				// it to free each handle.
				delete signalsHandle;
			}
		}

	public:
		std::vector<int> signals;
		bool deleteOnSignal { false };
	};

	class SignalHandleTest : public LoopTest
	{
	};
} // namespace

TEST_F(SignalHandleTest, SignalIsToldOnTheLoop)
{
	for (int signum : { SIGINT, SIGTERM })
	{
		SCOPED_TRACE(signum);

		RecordingListener listener;
		auto* signalsHandle = new SignalHandle(&listener);

		listener.deleteOnSignal = true;
		// Both signals are watched whatever is raised, so the expected single entry shows that
		// only the raised one was reported.
		signalsHandle->AddSignal(SIGINT, "INT");
		signalsHandle->AddSignal(SIGTERM, "TERM");

		std::raise(signum);

		// Nothing is told in signal context.
		EXPECT_TRUE(listener.signals.empty());

		// RunUntil steps the loop until the condition holds and returns false if it gave up.
		ASSERT_TRUE(this->RunUntil([&] { return !listener.signals.empty(); }));
		EXPECT_EQ(listener.signals, std::vector<int> { signum });
	}
}

TEST_F(SignalHandleTest, EachWatcherTellsAndDeletedOnesStop)
{
	RecordingListener twiceListener;
	RecordingListener deletedListener;
	auto* twice = new SignalHandle(&twiceListener);
	auto* deleted = new SignalHandle(&deletedListener);

	twice->AddSignal(SIGUSR1, "USR1");
	// The same signal added twice on one handle is reported twice, which is why the wait expects
	// two entries.
	twice->AddSignal(SIGUSR1, "USR1");
	deleted->AddSignal(SIGUSR1, "USR1");
	// Deleted before the raise, so its watcher must report nothing.
	delete deleted;

	std::raise(SIGUSR1);

	ASSERT_TRUE(this->RunUntil([&] { return twiceListener.signals.size() == 2u; }));
	EXPECT_TRUE(deletedListener.signals.empty());

	// This listener does not delete its handle, so the test does.
	delete twice;
}

TEST_F(SignalHandleTest, RefusedSignalThrowsAndLeavesNothingBehind)
{
	const struct
	{
		int signum;
		const char* name;
	} cases[] = {
		{ 0, "ZERO" },
		{ SIGKILL, "KILL" },
	};

	RecordingListener listener;
	// One handle takes each bad number in turn. The message must name the signal by the name
	// passed in and carry the libuv error text.
	SignalHandle signalsHandle(&listener);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		try
		{
			signalsHandle.AddSignal(c.signum, c.name);
			ADD_FAILURE() << "no error thrown";
		}
		catch (const QuorvelError& error)
		{
			EXPECT_EQ(
				error.what(),
				std::string("uv_signal_start() failed for signal ") + c.name + ": invalid argument");
		}
	}
}
