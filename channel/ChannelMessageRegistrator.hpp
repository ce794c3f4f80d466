#pragma once

#include <string>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/worker_generated.h"

#include "channel/ChannelSocket.hpp"

// The entities of one worker that answer requests and notifications, by
// handler id. Handlers are not owned: each entity registers in its constructor
// and unregisters in its destructor.
class ChannelMessageRegistrator
{
public:
	ChannelMessageRegistrator() = default;
	ChannelMessageRegistrator(const ChannelMessageRegistrator&) = delete;
	ChannelMessageRegistrator& operator=(const ChannelMessageRegistrator&) = delete;

public:
	// All or nothing: a duplicate id throws QuorvelError and adds no entry.
	void RegisterHandler(
		const std::string& id, Channel::ChannelSocket::RequestHandler* channelRequestHandler,
		Channel::ChannelSocket::NotificationHandler* channelNotificationHandler);
	void UnregisterHandler(const std::string& id);
	Channel::ChannelSocket::RequestHandler* GetChannelRequestHandler(const std::string& id) const;
	Channel::ChannelSocket::NotificationHandler*
	GetChannelNotificationHandler(const std::string& id) const;
	flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers>
	FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

private:
	absl::flat_hash_map<std::string, Channel::ChannelSocket::RequestHandler*>
		mapChannelRequestHandlers;
	absl::flat_hash_map<std::string, Channel::ChannelSocket::NotificationHandler*>
		mapChannelNotificationHandlers;
};
