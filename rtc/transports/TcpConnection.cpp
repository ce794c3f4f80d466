// Turns the connection's byte stream into RFC 4571 frames. Send puts a 2-byte length before each
// packet. The read callback walks the handle's buffer from frameStart, copies each complete
// payload into the per-thread ReadBuffer and hands it to the listener. Bytes of an unfinished
// frame stay in the buffer until more data arrives.
#define QV_CLASS "RTC::TcpConnection"

#include "rtc/transports/TcpConnection.hpp"

#include <cstring>

#include "worker/Logger.hpp"

namespace RTC
{
	thread_local uint8_t ReadBuffer[ReadBufferSize];

	TcpConnection::TcpConnection(Listener* owner, size_t capacity)
			: TcpConnectionHandle(capacity), listener(owner)
	{
	}

	void TcpConnection::Send(const uint8_t* data, size_t len, OnWriteCallback* cb)
	{
		// A 2-byte length can say at most 65535, so a longer packet cannot be framed at all.
		if (len > MaxFramePayloadLength)
		{
			LogWarnTag(rtp, "packet too long for a TCP frame, not sent [len:%zu]", len);

			if (cb)
			{
				(*cb)(false);
				// The callback is consumed here because this path returns before Write could take
				// it.
				delete cb;
			}

			return;
		}

		// Big-endian: a 300-byte packet gets the prefix bytes 0x01 0x2C.
		const uint8_t frameLen[2] = { static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len) };

		Write(frameLen, sizeof(frameLen), data, len, cb);
	}

	void TcpConnection::UserOnTcpConnectionRead()
	{
		// The buffer is compacted only when full, not after every frame.
		while (!IsClosed())
		{
			const size_t dataLen = this->bufferDataLength;
			const size_t avail = dataLen - this->frameStart;

			if (avail >= 2u)
			{
				const uint8_t* frame = this->buffer + this->frameStart;
				// For example, the bytes 0x00 0x10 give 16, so this frame is whole once 18 bytes
				// are available.
				const size_t payloadLen = (static_cast<size_t>(frame[0]) << 8) | frame[1];

				if (avail >= payloadLen + 2u)
				{
					if (payloadLen > 0u)
					{
						// The copy lets the listener rewrite the payload within ReadBufferSize
						// bytes without touching later frames still in the connection buffer.
						std::memcpy(ReadBuffer, frame + 2u, payloadLen);

						this->listener->OnTcpConnectionPacketReceived(
							this, ReadBuffer, payloadLen, ReadBufferSize);
					}

					const size_t end = this->frameStart + payloadLen + 2u;

					// A frame ending exactly at the buffer's end empties the buffer, so the next
					// read starts at offset 0 with no move.
					if (end == this->bufferSize)
					{
						this->bufferDataLength = 0u;
						this->frameStart = 0u;

						return;
					}

					this->frameStart = end;

					if (dataLen > end)
					{
						continue;
					}

					return;
				}
			}

			// Less than one whole frame: wait for more unless the buffer is full.
			if (dataLen != this->bufferSize)
			{
				return;
			}

			// A frame that already starts at offset 0 and still does not fit can never fit in this
			// buffer.
			if (this->frameStart == 0u)
			{
				LogWarnTag(
					rtp, "no more space in the buffer for the unfinished frame being parsed, closing the "
							 "connection");

				ErrorReceiving();

				return;
			}

			// The unfinished frame moves to the front, so the next read appends right after its
			// bytes.
			std::memmove(this->buffer, this->buffer + this->frameStart, avail);
			this->bufferDataLength = avail;
			this->frameStart = 0u;

			return;
		}
	}
} // namespace RTC
