/*
 * Builds each outgoing notification in the notifier's own builder, wraps it in a size-prefixed
 * Message and hands it to the channel socket, which drops it when the socket is closed or the
 * message is over its size limit.
 */
#include "channel/ChannelNotifier.hpp"

#include "channel/ChannelSocket.hpp"

namespace Channel
{
	namespace
	{
		constexpr size_t InitialBuilderSize { 1024u };
	} // namespace

	ChannelNotifier::ChannelNotifier(ChannelSocket* channelSocket)
			: builder(InitialBuilderSize), channel(channelSocket)
	{
	}

	void ChannelNotifier::Emit(const std::string& handlerId, FBS::Notification::Event event)
	{
		EmitNotification(handlerId, event, FBS::Notification::Body::NONE, 0);
	}

	void ChannelNotifier::EmitNotification(
		const std::string& handlerId, FBS::Notification::Event event, FBS::Notification::Body type,
		flatbuffers::Offset<void> body)
	{
		const auto handlerIdOffset = this->builder.CreateString(handlerId.c_str());
		const auto notification =
			FBS::Notification::CreateNotification(this->builder, handlerIdOffset, event, type, body);
		const auto message = FBS::Message::CreateMessage(
			this->builder, FBS::Message::Body::Notification, notification.Union());

		this->builder.FinishSizePrefixed(message);
		this->channel->Send(this->builder.GetBufferPointer(), this->builder.GetSize());
		// Clearing after each send also discards any body an emitter built, so a body must be
		// built right before its Emit.
		this->builder.Clear();
	}
} // namespace Channel
