#pragma once

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/message_generated.h"

namespace Channel
{
	class ChannelSocket;

	// Sends the events of the worker's entities to the controlling process.
	class ChannelNotifier
	{
	public:
		explicit ChannelNotifier(ChannelSocket* channelSocket);
		ChannelNotifier(const ChannelNotifier&) = delete;
		ChannelNotifier& operator=(const ChannelNotifier&) = delete;

	public:
		void Emit(const std::string& handlerId, FBS::Notification::Event event);
		// `body` must have been built in this->builder.
		template <typename Body>
		void Emit(
			const std::string& handlerId, FBS::Notification::Event event, FBS::Notification::Body type,
			flatbuffers::Offset<Body>& body)
		{
			EmitNotification(handlerId, event, type, body.Union());
		}

	private:
		void EmitNotification(
			const std::string& handlerId, FBS::Notification::Event event, FBS::Notification::Body type,
			flatbuffers::Offset<void> body);

	public:
		// Emitters build notification bodies here. It is separate from the
		// response builder, so an event can be emitted while a response is being
		// built.
		flatbuffers::FlatBufferBuilder builder;

	private:
		ChannelSocket* channel { nullptr };
	};
} // namespace Channel
