// Queues the association's callbacks and hands them to the wrapped listener later. ScopedDeferred
// opens a scope when built and closes it when destroyed. Each On... method except
// OnAssociationSendData calls Defer, which stores a plain function pointer together with an owned
// copy of the arguments. Spans become vectors and string views become strings, so nothing points
// into the caller's buffers. When the last open scope closes, the queue is delivered in the order
// it was filled.
#define QV_CLASS "RTC::SCTP::AssociationDeferredListener"

#include "rtc/sctp/association/AssociationDeferredListener.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	AssociationDeferredListener::ScopedDeferred::ScopedDeferred(
		AssociationDeferredListener& scoped)
			: deferredListener(scoped)
	{
		// Opening also sets ready, so Defer's assertion holds for the whole life of the scope.
		this->deferredListener.OpenScope();
	}

	AssociationDeferredListener::ScopedDeferred::~ScopedDeferred()
	{
		// Runs during stack unwinding too, so the queue is still delivered when the scoped
		// operation exits early.
		this->deferredListener.CloseScope();
	}

	AssociationDeferredListener::AssociationDeferredListener(AssociationListener& wrapped)
			: listener(wrapped)
	{
		// The member queue keeps this capacity after each delivery, because
		// TriggerDeferredCallbacks swaps in a vector reserved to the same size.
		this->deferredCallbacks.reserve(ReservedCallbacks);
	}

	void AssociationDeferredListener::OpenScope()
	{
		++this->openScopes;
		// Every open sets ready again, including a scope opened from inside a callback after
		// delivery has cleared it.
		this->ready = true;
	}

	void AssociationDeferredListener::CloseScope()
	{
		// A close without a matching open would wrap the unsigned counter around, so it is
		// asserted against.
		Assert(this->openScopes > 0u, "no open scope");

		// Nested scopes only count down. With two scopes open, the first close goes from 2 to 1
		// and returns, and the second goes from 1 to 0 and delivers.
		if (--this->openScopes > 0u)
		{
			return;
		}

		TriggerDeferredCallbacks();
	}

	void AssociationDeferredListener::TriggerDeferredCallbacks()
	{
		// This method is public, so it can be called outside any scope. In that case, or after a
		// delivery has already cleared the flag, it does nothing.
		if (!this->ready)
		{
			return;
		}

		// Cleared before any callback runs. A Defer made from a callback outside a new scope then
		// fails the assertion instead of queueing silently.
		this->ready = false;

		if (this->deferredCallbacks.empty())
		{
			return;
		}

		// Callbacks raised while delivering (by operations the user calls from a
		// callback) go to a fresh queue, delivered when their own scope closes.
		std::vector<std::pair<Callback, Payload>> taken;

		// After the swap this reserved, empty vector becomes the member queue, which is where its
		// capacity is kept.
		taken.reserve(ReservedCallbacks);
		// Swapping empties the member queue before delivery starts. Callbacks raised by user calls
		// during delivery then append to that queue rather than to the vector being iterated.
		std::swap(taken, this->deferredCallbacks);

		for (auto& [callback, payload] : taken)
		{
			// Each payload is moved out because its entry is delivered exactly once; taken is
			// destroyed when the method returns.
			callback(std::move(payload), this->listener);
		}
	}

	void AssociationDeferredListener::Defer(Callback callback, Payload&& payload)
	{
		Assert(this->ready, "not ready");

		this->deferredCallbacks.emplace_back(callback, std::move(payload));
	}

	bool AssociationDeferredListener::OnAssociationSendData(const uint8_t* data, size_t len)
	{
		// Not queued: the caller needs the send result now. It still needs an open scope, or one
		// set by SetReady.
		Assert(this->ready, "not ready");

		return this->listener.OnAssociationSendData(data, len);
	}

	void AssociationDeferredListener::OnAssociationConnecting()
	{
		Defer(
			[](Payload&& /*payload*/, AssociationListener& wrapped)
			{ wrapped.OnAssociationConnecting(); },
			{});
	}

	void AssociationDeferredListener::OnAssociationConnected()
	{
		Defer(
			[](Payload&& /*payload*/, AssociationListener& wrapped) { wrapped.OnAssociationConnected(); },
			{});
	}

	void AssociationDeferredListener::OnAssociationFailed(
		Types::ErrorKind errorKind, std::string_view message)
	{
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{
				// std::get throws if the variant holds a different alternative. Each lambda reads
				// only the alternative that its own Defer call stored.
				const auto& error = std::get<Error>(payload);

				wrapped.OnAssociationFailed(error.errorKind, error.message);
			},
			Error{ errorKind, std::string(message) });
	}

	void AssociationDeferredListener::OnAssociationClosed(
		Types::ErrorKind errorKind, std::string_view message)
	{
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{
				const auto& error = std::get<Error>(payload);

				wrapped.OnAssociationClosed(error.errorKind, error.message);
			},
			Error{ errorKind, std::string(message) });
	}

	void AssociationDeferredListener::OnAssociationRestarted()
	{
		Defer(
			[](Payload&& /*payload*/, AssociationListener& wrapped) { wrapped.OnAssociationRestarted(); },
			{});
	}

	void AssociationDeferredListener::OnAssociationError(
		Types::ErrorKind errorKind, std::string_view message)
	{
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{
				const auto& error = std::get<Error>(payload);

				wrapped.OnAssociationError(error.errorKind, error.message);
			},
			Error{ errorKind, std::string(message) });
	}

	void AssociationDeferredListener::OnAssociationMessageReceived(Message message)
	{
		// The message is moved into the payload and moved out again when it is delivered, so its
		// bytes are handed over without being copied.
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{ wrapped.OnAssociationMessageReceived(std::move(std::get<Message>(payload))); },
			std::move(message));
	}

	void AssociationDeferredListener::OnAssociationStreamsResetPerformed(
		std::span<const uint16_t> outboundStreamIds)
	{
		// The stream ids are copied out of the span into the payload's vector, and the message is
		// left empty.
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{
				wrapped.OnAssociationStreamsResetPerformed(std::get<StreamReset>(payload).streamIds);
			},
			StreamReset{ { outboundStreamIds.begin(), outboundStreamIds.end() }, {} });
	}

	void AssociationDeferredListener::OnAssociationStreamsResetFailed(
		std::span<const uint16_t> outboundStreamIds, std::string_view message)
	{
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{
				const auto& reset = std::get<StreamReset>(payload);

				wrapped.OnAssociationStreamsResetFailed(reset.streamIds, reset.message);
			},
			StreamReset{ { outboundStreamIds.begin(), outboundStreamIds.end() }, std::string(message) });
	}

	void AssociationDeferredListener::OnAssociationInboundStreamsReset(
		std::span<const uint16_t> inboundStreamIds)
	{
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{ wrapped.OnAssociationInboundStreamsReset(std::get<StreamReset>(payload).streamIds); },
			StreamReset{ { inboundStreamIds.begin(), inboundStreamIds.end() }, {} });
	}

	void AssociationDeferredListener::OnAssociationStreamBufferedAmountLow(uint16_t streamId)
	{
		// The stream id goes into the uint16_t alternative of the payload.
		Defer(
			[](Payload&& payload, AssociationListener& wrapped)
			{ wrapped.OnAssociationStreamBufferedAmountLow(std::get<uint16_t>(payload)); },
			streamId);
	}

	void AssociationDeferredListener::OnAssociationTotalBufferedAmountLow()
	{
		Defer(
			[](Payload&& /*payload*/, AssociationListener& wrapped)
			{ wrapped.OnAssociationTotalBufferedAmountLow(); },
			{});
	}
} // namespace RTC::SCTP
