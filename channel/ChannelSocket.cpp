#define QV_CLASS "Channel::ChannelSocket"

#include "channel/ChannelSocket.hpp"

#include <cstring>
#include <exception>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace Channel
{
	namespace
	{
		constexpr size_t InitialBuilderSize { 1024u };
		// FlatBuffers pads every buffer to a multiple of its root offset size.
		constexpr size_t BufferGranularity { sizeof(flatbuffers::uoffset_t) };
		// Widest scalar of the schema (uint64, double).
		constexpr size_t ScalarAlignment { 8u };

		constexpr const char* WrongData { "discarding wrong Channel data" };

		void onAsync(uv_async_t* handle)
		{
			auto* channel = static_cast<ChannelSocket*>(handle->data);

			if (!channel)
			{
				return;
			}

			// Several wake-ups of the host may coalesce into this one call.
			Utils::CallbackGuard::Run(
				QV_CLASS "::onAsync", &Settings::LogTags::info,
				[channel]
				{
					while (channel->CallbackRead())
					{
					}
				});
		}

		void onCloseAsync(uv_handle_t* handle)
		{
			delete reinterpret_cast<uv_async_t*>(handle);
		}
	} // namespace

	ChannelSocket::ChannelSocket(int consumerFd, int producerFd) : builder(InitialBuilderSize)
	{
		this->consumerSocket = std::make_unique<ConsumerSocket>(consumerFd, PipeBufferSize, this);
		this->producerSocket = std::make_unique<ProducerSocket>(producerFd, PipeBufferSize);
	}

	ChannelSocket::ChannelSocket(
		ChannelReadCallback readFn, void* readCtx, ChannelWriteCallback writeFn, void* writeCtx)
			: channelReadFn(readFn), channelReadCtx(readCtx), channelWriteFn(writeFn),
				channelWriteCtx(writeCtx), asyncHandle(new uv_async_t), builder(InitialBuilderSize)
	{
		this->asyncHandle->data = this;

		int err = uv_async_init(DepLibUV::loop, this->asyncHandle, onAsync);

		if (err != 0)
		{
			delete this->asyncHandle;
			this->asyncHandle = nullptr;

			ThrowErrorStd("uv_async_init() failed: %s", uv_strerror(err));
		}

		// The first loop turn reads whatever the host queued before we started.
		err = uv_async_send(this->asyncHandle);

		if (err != 0)
		{
			this->asyncHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->asyncHandle), onCloseAsync);
			this->asyncHandle = nullptr;

			ThrowErrorStd("uv_async_send() failed: %s", uv_strerror(err));
		}
	}

	ChannelSocket::~ChannelSocket()
	{
		Close();

		// Nothing of this thread may log through a deleted channel.
		if (Logger::channel == this)
		{
			Logger::ClassInit(nullptr);
		}
	}

	void ChannelSocket::Close()
	{
		if (this->closed)
		{
			return;
		}

		this->closed = true;

		if (this->asyncHandle)
		{
			this->asyncHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->asyncHandle), onCloseAsync);
			this->asyncHandle = nullptr;
		}

		if (this->consumerSocket)
		{
			this->consumerSocket->Close();
		}

		if (this->producerSocket)
		{
			this->producerSocket->Close();
		}
	}

	void ChannelSocket::Send(const uint8_t* data, uint32_t len)
	{
		if (this->closed)
		{
			return;
		}

		if (len > MaxMessageLength)
		{
			LogErrorStd("message too big");

			return;
		}

		if (this->channelWriteFn)
		{
			this->channelWriteFn(data, len, this->channelWriteCtx);
		}
		else
		{
			this->producerSocket->Write(data, len);
		}
	}

	void ChannelSocket::SendLog(char* message, uint32_t messageLen)
	{
		if (this->closed)
		{
			return;
		}

		if (messageLen > MaxMessageLength)
		{
			LogErrorStd("message too big");

			return;
		}

		const auto log = FBS::Log::CreateLogDirect(this->builder, message);
		const auto body =
			FBS::Message::CreateMessage(this->builder, FBS::Message::Body::Log, log.Union());

		this->builder.FinishSizePrefixed(body);
		Send(this->builder.GetBufferPointer(), this->builder.GetSize());
		this->builder.Clear();
	}

	bool ChannelSocket::CallbackRead()
	{
		if (this->closed)
		{
			return false;
		}

		uint8_t* message { nullptr };
		uint32_t messageLen { 0u };
		size_t messageCtx { 0u };

		const auto freeFn = this->channelReadFn(
			&message, &messageLen, &messageCtx, this->asyncHandle, this->channelReadCtx);

		if (!freeFn)
		{
			return false;
		}

		const char* error = DispatchMessage(message, messageLen, false);

		if (error)
		{
			LogError("%s", error);
		}

		freeFn(message, messageLen, messageCtx);

		return true;
	}

	void ChannelSocket::OnConsumerSocketMessage(
		ConsumerSocket* /*consumerSocket*/, const uint8_t* message, size_t messageLen)
	{
		const char* error = DispatchMessage(message, messageLen, true);

		if (error)
		{
			LogError("%s", error);
		}
	}

	void ChannelSocket::OnConsumerSocketClosed(ConsumerSocket* /*consumerSocket*/)
	{
		this->listener->OnChannelClosed(this);
	}

	const char* ChannelSocket::DispatchMessage(const uint8_t* data, size_t len, bool prefixed)
	{
		Assert(this->listener, "message received before the listener was set");

		const auto* message = VerifyMessage(data, len, prefixed);

		if (!message)
		{
			return WrongData;
		}

		switch (message->body_type())
		{
			case FBS::Message::Body::Request:
			{
				DispatchRequest(message->body_as_Request());

				return nullptr;
			}

			case FBS::Message::Body::Notification:
			{
				try
				{
					DispatchNotification(message->body_as_Notification());

					return nullptr;
				}
				catch (const std::exception& error)
				{
					this->failure.assign("notification failed: ").append(error.what());
				}
				catch (...)
				{
					this->failure.assign("notification failed: unknown exception");
				}

				return this->failure.c_str();
			}

			default:
			{
				return WrongData;
			}
		}
	}

	// Checks the whole message with the FlatBuffers verifier before anything
	// reads it, so that a bad offset or a missing required field is refused
	// instead of followed. FlatBuffers aligns every field relative to the end of
	// the buffer it builds (the length prefix included, when it built one), so a
	// message is read in place only when its end is aligned for the widest
	// scalar; otherwise it is copied first.
	const FBS::Message::Message*
	ChannelSocket::VerifyMessage(const uint8_t* data, size_t len, bool prefixed)
	{
		if (!data || len == 0u || len % BufferGranularity != 0u)
		{
			return nullptr;
		}

		const bool endAligned = reinterpret_cast<uintptr_t>(data + len) % ScalarAlignment == 0u;
		const bool startAligned = len % ScalarAlignment == 0u;

		if (!endAligned || (!startAligned && !prefixed))
		{
			const size_t offset = startAligned ? 0u : sizeof(flatbuffers::uoffset_t);
			const auto prefix = static_cast<flatbuffers::uoffset_t>(len);

			this->alignedCopy.resize((offset + len) / ScalarAlignment);

			auto* copy = reinterpret_cast<uint8_t*>(this->alignedCopy.data());

			// The verifier of a size-prefixed buffer checks this length.
			std::memcpy(copy, &prefix, offset);
			std::memcpy(copy + offset, data, len);
			data = copy + offset;
		}

		if (startAligned)
		{
			flatbuffers::Verifier verifier(data, len);

			return FBS::Message::VerifyMessageBuffer(verifier) ? FBS::Message::GetMessage(data) : nullptr;
		}

		// Verified from the length prefix, which lies on the alignment of the end.
		flatbuffers::Verifier verifier(
			data - sizeof(flatbuffers::uoffset_t), len + sizeof(flatbuffers::uoffset_t));

		return FBS::Message::VerifySizePrefixedMessageBuffer(verifier) ? FBS::Message::GetMessage(data)
																																	 : nullptr;
	}

	void ChannelSocket::DispatchRequest(const FBS::Request::Request* data)
	{
		std::unique_ptr<ChannelRequest> request;

		try
		{
			request = std::make_unique<ChannelRequest>(this, data);
		}
		catch (const QuorvelError& /*error*/)
		{
			// An unknown method was answered and logged by the request itself.
			return;
		}

		try
		{
			this->listener->HandleRequest(request.get());
		}
		catch (const QuorvelTypeError& error)
		{
			request->TypeError(error.what());
		}
		catch (const QuorvelError& error)
		{
			request->Error(error.what());
		}
		catch (const std::exception& error)
		{
			LogError("request failed: %s", error.what());

			request->Error(error.what());
		}
		catch (...)
		{
			LogError("request failed: unknown exception");

			request->Error("unknown exception");
		}
	}

	void ChannelSocket::DispatchNotification(const FBS::Notification::Notification* data)
	{
		ChannelNotification notification(data);

		// Through the NotificationHandler base, as every other notification
		// handler is reached.
		static_cast<NotificationHandler*>(this->listener)->HandleNotification(&notification);
	}
} // namespace Channel
