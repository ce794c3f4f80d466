#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/handles/TcpConnectionHandle.hpp"

namespace RTC
{
	// Per thread: the payload of each complete TCP frame is copied here before
	// it is handed to the listener.
	constexpr size_t ReadBufferSize { 65536u };
	extern thread_local uint8_t ReadBuffer[ReadBufferSize];

	// One accepted TCP connection carrying packets framed as in RFC 4571: a
	// 2-byte big-endian length before each packet.
	class TcpConnection : public TcpConnectionHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `data` may be changed in place within `bufferLen` bytes and is valid
			// only during the call.
			virtual void OnTcpConnectionPacketReceived(
				RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) = 0;
		};

	public:
		// The largest payload a frame's length can say.
		static constexpr size_t MaxFramePayloadLength { 65535u };

	public:
		TcpConnection(Listener* owner, size_t capacity);

	public:
		// Frames and writes the packet; a packet too long to frame is refused
		// (`cb` told false).
		void Send(const uint8_t* data, size_t len, OnWriteCallback* cb);

		// TcpConnectionHandle.
	protected:
		void UserOnTcpConnectionRead() override;

	private:
		Listener* listener { nullptr };
		// First byte of the read buffer not yet consumed by the frame reader.
		size_t frameStart { 0u };
	};
} // namespace RTC
