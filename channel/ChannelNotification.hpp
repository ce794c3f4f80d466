#pragma once

#include <string>

#include <absl/container/flat_hash_map.h>

#include "FBS/message_generated.h"

namespace Channel
{
	// One notification of the controlling process, alive while it is
	// dispatched. Notifications are never answered.
	class ChannelNotification
	{
	public:
		// The only events the controlling process may send.
		static const absl::flat_hash_map<FBS::Notification::Event, std::string> Event2String;

	public:
		// Throws QuorvelError for an event the worker does not take.
		explicit ChannelNotification(const FBS::Notification::Notification* notification);
		ChannelNotification(const ChannelNotification&) = delete;
		ChannelNotification& operator=(const ChannelNotification&) = delete;

	public:
		FBS::Notification::Event event;
		std::string eventName;
		std::string handlerId;
		const FBS::Notification::Notification* data { nullptr };
	};
} // namespace Channel
