/*
 * Cuts the bytes buffered by the stream handle into length-prefixed frames and passes each to the
 * listener in arrival order. After each read, a trailing partial frame is moved to the buffer's
 * start so the next read completes it.
 */
#include "channel/ConsumerSocket.hpp"

#include <cstring>

namespace Channel
{
	ConsumerSocket::ConsumerSocket(int fd, size_t capacity, Listener* owner)
			: ::UnixStreamSocketHandle(fd, capacity, ::UnixStreamSocketHandle::Role::CONSUMER),
				listener(owner)
	{
	}

	void ConsumerSocket::UserOnUnixStreamRead()
	{
		size_t consumed { 0u };

		while (true)
		{
			// A handler closed the channel: the rest of the buffer is not ours to
			// dispatch any more.
			if (IsClosed())
			{
				return;
			}

			const size_t available = this->bufferDataLength - consumed;

			if (available < PrefixLength)
			{
				break;
			}

			const uint8_t* prefix = this->buffer + consumed;
			const size_t length = size_t { prefix[0] } | size_t { prefix[1] } << 8 |
														size_t { prefix[2] } << 16 | size_t { prefix[3] } << 24;

			// Subtracting rather than adding cannot overflow. For example, with 10 bytes available
			// and a length of 8, 6 < 8 means it waits for more.
			if (available - PrefixLength < length)
			{
				break;
			}

			this->listener->OnConsumerSocketMessage(this, prefix + PrefixLength, length);

			consumed += PrefixLength + length;
		}

		if (consumed == 0u)
		{
			return;
		}

		this->bufferDataLength -= consumed;

		if (this->bufferDataLength > 0u)
		{
			// Keeps the partial frame's bytes at offset 0, where the next prefix is read.
			std::memmove(this->buffer, this->buffer + consumed, this->bufferDataLength);
		}
	}

	void ConsumerSocket::UserOnUnixStreamSocketClosed()
	{
		this->listener->OnConsumerSocketClosed(this);
	}
} // namespace Channel
