// Wraps one received notification: the constructor accepts only the events listed in Event2String
// and stores the event's name and the target handler id for dispatch.
#define QV_CLASS "Channel::ChannelNotification"

#include "channel/ChannelNotification.hpp"

#include "worker/Logger.hpp"

namespace Channel
{
	const absl::flat_hash_map<FBS::Notification::Event, std::string>
		ChannelNotification::Event2String = {
			{ FBS::Notification::Event::WORKER_CLOSE, "worker.close" },
			{ FBS::Notification::Event::TRANSPORT_SEND_RTCP, "transport.sendRtcp" },
			{ FBS::Notification::Event::PRODUCER_SEND, "producer.send" },
			{ FBS::Notification::Event::DATAPRODUCER_SEND, "dataProducer.send" }
		};

	ChannelNotification::ChannelNotification(const FBS::Notification::Notification* notification)
			: event(notification->event()), data(notification)
	{
		const auto it = ChannelNotification::Event2String.find(this->event);

		// An event outside the table throws; DispatchMessage in ChannelSocket catches it and logs
		// it as a failed notification.
		if (it == ChannelNotification::Event2String.end())
		{
			ThrowError("unknown event '%hhu'", static_cast<uint8_t>(this->event));
		}

		this->eventName = it->second;
		this->handlerId = notification->handlerId()->str();
	}
} // namespace Channel
