#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <uv.h>

#include "FBS/message_generated.h"

#include "channel/ChannelCallbacks.hpp"
#include "channel/ConsumerSocket.hpp"
#include "channel/ProducerSocket.hpp"
#include "worker/LogSink.hpp"

namespace Channel
{
	class ChannelRequest;
	class ChannelNotification;

	// The worker's end of the control channel: two pipes (pipe mode) or the
	// host's read and write callbacks (callback mode). Turns each received
	// message into a request or notification for the listener, and carries every
	// response, notification and log line back.
	class ChannelSocket : public ConsumerSocket::Listener, public LogSink
	{
	public:
		class RequestHandler
		{
		public:
			virtual ~RequestHandler() = default;

		public:
			virtual void HandleRequest(ChannelRequest* request) = 0;
		};

		class NotificationHandler
		{
		public:
			virtual ~NotificationHandler() = default;

		public:
			virtual void HandleNotification(ChannelNotification* notification) = 0;
		};

		class Listener : public RequestHandler, public NotificationHandler
		{
		public:
			// The peer closed the reading pipe, or reading failed.
			virtual void OnChannelClosed(ChannelSocket* channel) = 0;
		};

	public:
		// Largest message after the length prefix in either direction; a frame to
		// send counts its prefix too.
		static constexpr size_t MaxMessageLength { 4194304u };
		// Exactly one frame of the largest size fits the read buffer.
		static constexpr size_t PipeBufferSize { MaxMessageLength + ConsumerSocket::PrefixLength };

	public:
		ChannelSocket(int consumerFd, int producerFd);
		ChannelSocket(
			ChannelReadCallback readFn, void* readCtx, ChannelWriteCallback writeFn, void* writeCtx);
		ChannelSocket(const ChannelSocket&) = delete;
		ChannelSocket& operator=(const ChannelSocket&) = delete;
		~ChannelSocket() override;

	public:
		void Close();
		bool IsClosed() const { return this->closed; }
		void SetListener(Listener* owner) { this->listener = owner; }
		// A finished size-prefixed frame; `len` includes the prefix.
		void Send(const uint8_t* data, uint32_t len);
		// Callback mode: reads and dispatches one message; false when closed or
		// when the host had nothing.
		bool CallbackRead();

		// LogSink.
	public:
		void SendLog(char* message, uint32_t messageLen) override;

		// ConsumerSocket::Listener.
	public:
		void OnConsumerSocketMessage(
			ConsumerSocket* consumerSocket, const uint8_t* message, size_t messageLen) override;
		void OnConsumerSocketClosed(ConsumerSocket* consumerSocket) override;

	private:
		// Returns the text of the error line to write, or null.
		const char* DispatchMessage(const uint8_t* data, size_t len, bool prefixed);
		const FBS::Message::Message* VerifyMessage(const uint8_t* data, size_t len, bool prefixed);
		void DispatchRequest(const FBS::Request::Request* data);
		void DispatchNotification(const FBS::Notification::Notification* data);

	private:
		Listener* listener { nullptr };
		bool closed { false };
		std::unique_ptr<ConsumerSocket> consumerSocket;
		std::unique_ptr<ProducerSocket> producerSocket;
		ChannelReadCallback channelReadFn { nullptr };
		void* channelReadCtx { nullptr };
		ChannelWriteCallback channelWriteFn { nullptr };
		void* channelWriteCtx { nullptr };
		uv_async_t* asyncHandle { nullptr };
		// Log lines only: responses and notifications have builders of their own,
		// so a line can be logged while either is being built.
		flatbuffers::FlatBufferBuilder builder;
		// Where a message that is not aligned for reading in place is copied.
		std::vector<uint64_t> alignedCopy;
		// Text of the last dispatch failure.
		std::string failure;
	};
} // namespace Channel
