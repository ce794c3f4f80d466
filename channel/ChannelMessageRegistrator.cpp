// Keeps, per handler id, at most one request handler and one notification handler in two hash
// maps. RegisterHandler leaves both maps unchanged when it throws, UnregisterHandler drops both
// entries of an id, the getters return null for an unknown id, and FillBuffer lists the ids of
// both maps.
#define QV_CLASS "ChannelMessageRegistrator"

#include "channel/ChannelMessageRegistrator.hpp"

#include <vector>

#include "worker/Logger.hpp"

void ChannelMessageRegistrator::RegisterHandler(
	const std::string& id, Channel::ChannelSocket::RequestHandler* channelRequestHandler,
	Channel::ChannelSocket::NotificationHandler* channelNotificationHandler)
{
	// Records whether this call inserted a request entry, so a duplicate notification id below
	// undoes only that entry.
	bool requestHandlerAdded { false };

	if (channelRequestHandler)
	{
		if (this->mapChannelRequestHandlers.contains(id))
		{
			ThrowError("Channel request handler with ID %s already exists", id.c_str());
		}

		this->mapChannelRequestHandlers[id] = channelRequestHandler;
		requestHandlerAdded = true;
	}

	if (channelNotificationHandler)
	{
		if (this->mapChannelNotificationHandlers.contains(id))
		{
			if (requestHandlerAdded)
			{
				// Example: id X already has a notification handler and both handlers are passed;
				// the request entry added above is erased here, so the throw leaves the maps as
				// they were before the call.
				this->mapChannelRequestHandlers.erase(id);
			}

			ThrowError("Channel notification handler with ID %s already exists", id.c_str());
		}

		this->mapChannelNotificationHandlers[id] = channelNotificationHandler;
	}
}

void ChannelMessageRegistrator::UnregisterHandler(const std::string& id)
{
	// Erasing an absent id is a no-op, so unregistering twice, or unregistering an id that was
	// registered for one kind only, is allowed.
	this->mapChannelRequestHandlers.erase(id);
	this->mapChannelNotificationHandlers.erase(id);
}

Channel::ChannelSocket::RequestHandler*
ChannelMessageRegistrator::GetChannelRequestHandler(const std::string& id) const
{
	const auto it = this->mapChannelRequestHandlers.find(id);

	return it != this->mapChannelRequestHandlers.end() ? it->second : nullptr;
}

Channel::ChannelSocket::NotificationHandler*
ChannelMessageRegistrator::GetChannelNotificationHandler(const std::string& id) const
{
	const auto it = this->mapChannelNotificationHandlers.find(id);

	return it != this->mapChannelNotificationHandlers.end() ? it->second : nullptr;
}

flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers>
ChannelMessageRegistrator::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
{
	// Strings first: a vector cannot be built while strings are still being added.
	std::vector<flatbuffers::Offset<flatbuffers::String>> requestIds;
	std::vector<flatbuffers::Offset<flatbuffers::String>> notificationIds;

	requestIds.reserve(this->mapChannelRequestHandlers.size());
	notificationIds.reserve(this->mapChannelNotificationHandlers.size());

	// Ids come out in the maps' iteration order, which is unspecified.
	for (const auto& [id, handler] : this->mapChannelRequestHandlers)
	{
		requestIds.push_back(builder.CreateString(id));
	}

	for (const auto& [id, handler] : this->mapChannelNotificationHandlers)
	{
		notificationIds.push_back(builder.CreateString(id));
	}

	return FBS::Worker::CreateChannelMessageHandlersDirect(builder, &requestIds, &notificationIds);
}
