#pragma once

#include <memory>
#include <utility>

#include "channel/ChannelMessageRegistrator.hpp"
#include "channel/ChannelNotifier.hpp"

namespace RTC
{
	// The services the worker hands to every router and WebRTC server, and
	// through them to every entity: the handler registry and the notifier.
	class Shared
	{
	public:
		Shared(
			std::unique_ptr<ChannelMessageRegistrator> registrator,
			std::unique_ptr<Channel::ChannelNotifier> notifier)
				: channelMessageRegistrator(std::move(registrator)), channelNotifier(std::move(notifier))
		{
		}
		Shared(const Shared&) = delete;
		Shared& operator=(const Shared&) = delete;
		// The registrator goes first: every entity has unregistered by now.
		~Shared() { this->channelMessageRegistrator.reset(); }

	public:
		std::unique_ptr<ChannelMessageRegistrator> channelMessageRegistrator;
		std::unique_ptr<Channel::ChannelNotifier> channelNotifier;
	};
} // namespace RTC
