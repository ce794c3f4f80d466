#pragma once

// The worker's shared services for routing entities made in-process: a
// callback-mode channel whose frames land in `host`, with the handler registry
// and the notifier over it. Needs the loop of a LoopTest.
//
//   RoutingHost routing;
//   RTC::Router router(&routing.shared, "r1", nullptr);
//   ...
//   EXPECT_EQ(routing.Events("c1"), (std::vector<FBS::Notification::Event> { ... }));

#include <memory>
#include <string>
#include <vector>

#include "channel/ChannelMessageRegistrator.hpp"
#include "channel/ChannelNotifier.hpp"
#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "tests/channel/ChannelHost.hpp"

struct RoutingHost
{
	RoutingHost()
			: channel(ChannelHost::Read, &this->host, ChannelHost::Write, &this->host),
				shared(
					std::make_unique<ChannelMessageRegistrator>(),
					std::make_unique<Channel::ChannelNotifier>(&this->channel))
	{
	}

	// The notifications emitted under the handler id so far, in order.
	std::vector<std::shared_ptr<ReceivedMessage>> Notifications(const std::string& handlerId)
	{
		std::vector<std::shared_ptr<ReceivedMessage>> notifications;

		for (const auto& frame : this->host.Frames())
		{
			const auto* notification = frame->Notification();

			if (notification && notification->handlerId()->str() == handlerId)
			{
				notifications.push_back(frame);
			}
		}

		return notifications;
	}

	// Their event numbers.
	std::vector<FBS::Notification::Event> Events(const std::string& handlerId)
	{
		std::vector<FBS::Notification::Event> events;

		for (const auto& frame : Notifications(handlerId))
		{
			events.push_back(frame->Notification()->event());
		}

		return events;
	}

	ChannelHost host;
	Channel::ChannelSocket channel;
	RTC::Shared shared;
};
