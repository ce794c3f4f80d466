#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/handles/UnixStreamSocketHandle.hpp"

namespace Channel
{
	// The reading pipe of the channel: splits what arrives into frames of a
	// 4-byte little-endian length and that many bytes.
	class ConsumerSocket : public ::UnixStreamSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `message` points into the read buffer and is valid during the call
			// only; the 4 bytes before it hold its length prefix.
			virtual void OnConsumerSocketMessage(
				ConsumerSocket* consumerSocket, const uint8_t* message, size_t messageLen) = 0;
			virtual void OnConsumerSocketClosed(ConsumerSocket* consumerSocket) = 0;
		};

	public:
		static constexpr size_t PrefixLength { 4u };

	public:
		ConsumerSocket(int fd, size_t capacity, Listener* owner);

		// UnixStreamSocketHandle.
	protected:
		void UserOnUnixStreamRead() override;
		void UserOnUnixStreamSocketClosed() override;

	private:
		Listener* listener { nullptr };
	};
} // namespace Channel
