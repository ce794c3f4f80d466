/*
 * Tests a listener wrapper that holds association callbacks while a ScopedDeferred is open and
 * passes them to the wrapped listener when the outermost scope closes. Each queued callback keeps
 * copies of its arguments. OnAssociationSendData alone reaches the user at once. Closing the
 * outermost scope delivers the queue in call order and leaves the wrapper not ready. A scope
 * opened inside another delivers nothing when it closes. A scope opened by a callback during
 * delivery delivers its own callbacks before delivery of the outer queue goes on.
 */
#include "rtc/sctp/association/AssociationDeferredListener.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/sctp/association/AssociationTestHelpers.hpp"
#include "tests/DeathTest.hpp"

using namespace AssociationTest;
using Deferred = RTC::SCTP::AssociationDeferredListener;
using Types::ErrorKind;

TEST(SctpAssociationDeferredListener, QueuesUntilTheScopeClosesAndKeepsItsOwnCopies)
{
	RecordingListener user;
	Deferred deferred(user);

	{
		// While this scope lives, each callback below is only recorded, and the user listener sees
		// nothing until the closing brace.
		const Deferred::ScopedDeferred scoped(deferred);
		const uint8_t bytes[4] { 1u, 2u, 3u, 4u };
		std::string text = "first failure";
		std::vector<uint16_t> ids { 1u, 2u };

		deferred.OnAssociationConnecting();
		deferred.OnAssociationFailed(ErrorKind::INVALID_PACKET, text);
		deferred.OnAssociationStreamsResetFailed(ids, text);
		deferred.OnAssociationMessageReceived(Message(1u, 2u, { 9u, 9u }));
		deferred.OnAssociationStreamBufferedAmountLow(3u);
		deferred.OnAssociationInboundStreamsReset(ids);
		deferred.OnAssociationStreamsResetPerformed(ids);
		deferred.OnAssociationTotalBufferedAmountLow();
		deferred.OnAssociationRestarted();

		// The outgoing bytes go out at once.
		EXPECT_TRUE(deferred.OnAssociationSendData(bytes, sizeof(bytes)));
		EXPECT_EQ(user.sent.size(), 1u);
		EXPECT_TRUE(user.events.empty());

		// The caller's text and ids change before delivery.
		text.assign("overwritten!!");
		// Changing the arguments after the calls shows that the queue holds its own copies:
		// delivery still shows the old text and two ids.
		ids.assign({ 7u, 7u, 7u });
	}

	// The queue is delivered in call order, and "reset failed 2" and "inbound reset 2" count the
	// two ids held at call time, not the three written later.
	EXPECT_EQ(
		user.events,
		(std::vector<std::string>{ "connecting", event("failed", ErrorKind::INVALID_PACKET, "first failure"),
		                           "reset failed 2: first failure", "message 2", "buffered amount low 3",
		                           "inbound reset 2", "reset performed 2", "total buffered amount low",
		                           "restarted" }));

	// The lifecycle callbacks are not forwarded.
	deferred.OnAssociationLifecycleMessageEnd(1u);
}

TEST(SctpAssociationDeferredListener, TriggerWithoutScopeAndDestructionDeliverNothing)
{
	RecordingListener user;

	{
		Deferred deferred(user);

		// SetReady opens delivery without a scope. TriggerDeferredCallbacks delivers the queue
		// only when ready and leaves the wrapper not ready, so the second trigger below has
		// nothing to do.
		deferred.SetReady();
		deferred.OnAssociationConnected();
		deferred.OnAssociationError(ErrorKind::NONE, "queued");
		deferred.TriggerDeferredCallbacks();
		EXPECT_EQ(user.TakeEvents(), (std::vector<std::string>{ "connected", event("error", ErrorKind::NONE, "queued") }));

		// Not ready: nothing happens, whatever is queued.
		deferred.TriggerDeferredCallbacks();

		deferred.SetReady();
		// This callback is queued while ready but never triggered, so destroying the wrapper drops
		// it and the user list stays empty.
		deferred.OnAssociationConnected();
		// Dropped with the listener.
	}

	EXPECT_TRUE(user.events.empty());
}

// An operation called from a callback opens its own scope: its callbacks come
// when it returns, before the rest of the outer delivery.
TEST(SctpAssociationDeferredListener, CallbackThatCallsBackIsDeliveredInOrder)
{
	struct Reentrant : RecordingListener
	{
		void OnAssociationConnected() override
		{
			RecordingListener::OnAssociationConnected();

			// This scope is opened during delivery of the outer queue. Its close delivers "nested"
			// before delivery moves on to "closed".
			const Deferred::ScopedDeferred scoped(*this->deferred);

			this->deferred->OnAssociationError(ErrorKind::NONE, "nested");
		}

		Deferred* deferred { nullptr };
	} user;
	Deferred deferred(user);

	user.deferred = &deferred;

	{
		const Deferred::ScopedDeferred scoped(deferred);

		deferred.OnAssociationConnected();
		deferred.OnAssociationClosed(ErrorKind::NONE, "outer");
	}

	EXPECT_EQ(
		user.events,
		(std::vector<std::string>{ "connected", event("error", ErrorKind::NONE, "nested"),
		                           event("closed", ErrorKind::NONE, "outer") }));
}

// A scope opened inside another (an operation called from
// OnAssociationSendData) leaves the outer one ready: only the outermost
// delivers.
TEST(SctpAssociationDeferredListener, NestedScopesDeliverWhenTheOutermostCloses)
{
	RecordingListener user;
	Deferred deferred(user);

	{
		const Deferred::ScopedDeferred outer(deferred);

		deferred.OnAssociationConnecting();

		{
			// The inner scope's close delivers nothing, because the outer scope is still open. The
			// check below shows the wrapper is still ready.
			const Deferred::ScopedDeferred inner(deferred);

			deferred.OnAssociationError(ErrorKind::NONE, "inner");
		}

		EXPECT_TRUE(user.events.empty());
		EXPECT_TRUE(deferred.IsReady());

		deferred.OnAssociationConnected();
	}

	EXPECT_EQ(
		user.events,
		(std::vector<std::string>{ "connecting", event("error", ErrorKind::NONE, "inner"), "connected" }));
	// After the outermost delivery the wrapper is not ready again, so a callback now would abort
	// as in the next test.
	EXPECT_FALSE(deferred.IsReady());
}

TEST(SctpAssociationDeferredListener, CallbackOutsideAScopeAborts)
{
	RecordingListener user;
	Deferred deferred(user);
	const uint8_t byte { 0u };

	// Each death test runs in a child process, and the abort message names the ready assertion.
	EXPECT_DEATH(deferred.OnAssociationConnected(), "failed assertion `this->ready`: not ready");
	EXPECT_DEATH(deferred.OnAssociationSendData(&byte, 1u), "failed assertion `this->ready`: not ready");
}
