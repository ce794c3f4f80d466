#pragma once

#include "worker/handles/UnixStreamSocketHandle.hpp"

namespace Channel
{
	// The writing pipe of the channel. A write error closes the pipe; the
	// channel keeps running and later frames are dropped by the closed pipe.
	class ProducerSocket : public ::UnixStreamSocketHandle
	{
	public:
		ProducerSocket(int fd, size_t capacity)
				: ::UnixStreamSocketHandle(fd, capacity, ::UnixStreamSocketHandle::Role::PRODUCER)
		{
		}

		// UnixStreamSocketHandle.
	protected:
		void UserOnUnixStreamRead() override {}
		void UserOnUnixStreamSocketClosed() override {}
	};
} // namespace Channel
