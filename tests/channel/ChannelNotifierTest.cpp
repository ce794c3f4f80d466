/*
 * Checks that ChannelNotifier turns each Emit into exactly one notification frame on a
 * callback-mode channel, carrying the handler id, event and optional body it was given. The
 * notifier's public builder is reused between emissions. Comparing raw bytes with a fresh notifier
 * shows that nothing from an earlier emission remains. The builder must be empty after every Emit,
 * including one on a closed channel.
 */
#include "channel/ChannelNotifier.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"

namespace
{
	class ChannelNotifier : public LoopTest
	{
	};
} // namespace

TEST_F(ChannelNotifier, EmitsOneFramePerNotification)
{
	ChannelHost host;
	Channel::ChannelSocket channel(ChannelHost::Read, &host, ChannelHost::Write, &host);
	Channel::ChannelNotifier notifier(&channel);

	notifier.Emit("1234", FBS::Notification::Event::WORKER_RUNNING);

	// The body is built in the notifier's own builder before Emit, since its offset only has
	// meaning there.
	auto body = FBS::DataConsumer::CreateBufferedAmountLowNotification(notifier.builder, 512u);

	notifier.Emit(
		"dc1", FBS::Notification::Event::DATACONSUMER_BUFFERED_AMOUNT_LOW,
		FBS::Notification::Body::DataConsumer_BufferedAmountLowNotification, body);

	// Frames are read without running the loop, so the test expects the write callback to have run
	// inside Emit.
	const auto frames = host.Frames();

	ASSERT_EQ(frames.size(), 2u);

	const auto* running = frames[0]->Notification();

	ASSERT_NE(running, nullptr);
	EXPECT_EQ(running->handlerId()->str(), "1234");
	EXPECT_EQ(running->event(), FBS::Notification::Event::WORKER_RUNNING);
	EXPECT_EQ(running->body_type(), FBS::Notification::Body::NONE);

	const auto* low = frames[1]->Notification();

	ASSERT_NE(low, nullptr);
	EXPECT_EQ(low->handlerId()->str(), "dc1");
	EXPECT_EQ(low->event(), FBS::Notification::Event::DATACONSUMER_BUFFERED_AMOUNT_LOW);
	ASSERT_NE(low->body_as_DataConsumer_BufferedAmountLowNotification(), nullptr);
	EXPECT_EQ(low->body_as_DataConsumer_BufferedAmountLowNotification()->bufferedAmount(), 512u);

	// The second frame carries nothing of the first: it is what a fresh notifier
	// writes for the same emission.
	ChannelHost freshHost;
	Channel::ChannelSocket freshChannel(
		ChannelHost::Read, &freshHost, ChannelHost::Write, &freshHost);
	Channel::ChannelNotifier fresh(&freshChannel);
	auto freshBody = FBS::DataConsumer::CreateBufferedAmountLowNotification(fresh.builder, 512u);

	fresh.Emit(
		"dc1", FBS::Notification::Event::DATACONSUMER_BUFFERED_AMOUNT_LOW,
		FBS::Notification::Body::DataConsumer_BufferedAmountLowNotification, freshBody);

	EXPECT_EQ(host.RawFrames()[1], freshHost.RawFrames().at(0));
	EXPECT_EQ(notifier.builder.GetSize(), 0u);

	// Both channels close before the last emission, which must then write nothing.
	channel.Close();
	freshChannel.Close();

	// Closed: the emission is lost and the builder cleared all the same.
	notifier.Emit("1234", FBS::Notification::Event::WORKER_RUNNING);
	EXPECT_EQ(host.Frames().size(), 2u);
	EXPECT_EQ(notifier.builder.GetSize(), 0u);
}
