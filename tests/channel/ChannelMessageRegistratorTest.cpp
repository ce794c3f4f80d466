/*
 * Tests the registry a channel keeps for request and notification handlers. The tests cover how
 * RegisterHandler adds both kinds under one id and refuses duplicates without leaving half an
 * entry, how UnregisterHandler clears both kinds, and how FillBuffer lists the ids for the worker
 * dump. Handler is a no-op that serves as either kind, and dump reads the registry back through a
 * finished flatbuffer.
 */
#include "channel/ChannelMessageRegistrator.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FBS/worker_generated.h"

#include "tests/driver/WorkerDriver.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	class Handler : public Channel::ChannelSocket::RequestHandler,
									public Channel::ChannelSocket::NotificationHandler
	{
	public:
		void HandleRequest(Channel::ChannelRequest* /*request*/) override {}
		void HandleNotification(Channel::ChannelNotification* /*notification*/) override {}
	};

	struct Ids
	{
		std::vector<std::string> requests;
		std::vector<std::string> notifications;

		// The defaulted comparison lets one EXPECT_EQ check both lists.
		bool operator==(const Ids&) const = default;
	};

	std::vector<std::string> sorted(std::vector<std::string> strings)
	{
		std::sort(strings.begin(), strings.end());

		return strings;
	}

	// The registry as the worker dump shows it.
	Ids dump(const ChannelMessageRegistrator& registrator)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(registrator.FillBuffer(builder));

		const auto* handlers =
			flatbuffers::GetRoot<FBS::Worker::ChannelMessageHandlers>(builder.GetBufferPointer());

		// Sorted, so the checks do not depend on the order in which the registry writes ids.
		return { sorted(ToStrings(handlers->channelRequestHandlers())),
						 sorted(ToStrings(handlers->channelNotificationHandlers())) };
	}
} // namespace

TEST(ChannelMessageRegistrator, RegistersAllOrNothing)
{
	Handler first;
	Handler second;
	ChannelMessageRegistrator registrator;

	// An empty registry still writes both lists.
	EXPECT_EQ(dump(registrator), Ids {});

	registrator.RegisterHandler("a", nullptr, &first);

	try
	{
		// The notification slot for "a" is already taken by first, so this throws even though the
		// request slot is free.
		registrator.RegisterHandler("a", &second, &second);
		FAIL() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "Channel notification handler with ID a already exists");
	}

	// The failed call left no request entry behind.
	EXPECT_EQ(registrator.GetChannelRequestHandler("a"), nullptr);
	EXPECT_EQ(registrator.GetChannelNotificationHandler("a"), &first);

	// The maps are independent: a request handler alone is welcome.
	registrator.RegisterHandler("a", &second, nullptr);
	EXPECT_EQ(registrator.GetChannelRequestHandler("a"), &second);

	try
	{
		// A second request handler for "a" is refused, and the first one stays.
		registrator.RegisterHandler("a", &first, nullptr);
		FAIL() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "Channel request handler with ID a already exists");
	}

	EXPECT_EQ(registrator.GetChannelRequestHandler("a"), &second);

	registrator.RegisterHandler("b", &first, nullptr);
	// "a" has handlers of both kinds and "b" has only a request one; a nullptr argument registers
	// nothing of that kind.
	EXPECT_EQ(dump(registrator), (Ids { { "a", "b" }, { "a" } }));
}

TEST(ChannelMessageRegistrator, Unregisters)
{
	Handler handler;
	ChannelMessageRegistrator registrator;

	registrator.RegisterHandler("a", &handler, &handler);
	registrator.RegisterHandler("b", &handler, nullptr);

	registrator.UnregisterHandler("a");
	// Unknown and repeated ids do nothing.
	registrator.UnregisterHandler("a");
	registrator.UnregisterHandler("x");

	EXPECT_EQ(registrator.GetChannelRequestHandler("a"), nullptr);
	EXPECT_EQ(registrator.GetChannelNotificationHandler("a"), nullptr);
	// "b" keeps its request entry; its null notification handler never made an entry.
	EXPECT_EQ(dump(registrator), (Ids { { "b" }, {} }));

	// The id is free again for both kinds.
	registrator.RegisterHandler("a", &handler, &handler);
	EXPECT_EQ(registrator.GetChannelNotificationHandler("a"), &handler);
}
