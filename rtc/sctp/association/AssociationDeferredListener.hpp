#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rtc/sctp/association/AssociationListener.hpp"

namespace RTC::SCTP
{
	// An AssociationListener in front of the user's: while a scope is open it
	// queues every callback but the outgoing bytes, and delivers the queue in
	// order when the outermost scope closes. The association opens a scope in
	// each of its entry points, so the user is never called back from the middle
	// of an operation and may call the association again from a callback.
	class AssociationDeferredListener : public AssociationListener
	{
	public:
		struct Error
		{
			Types::ErrorKind errorKind;
			// Owned: the caller's text may be gone by delivery.
			std::string message;
		};

		struct StreamReset
		{
			std::vector<uint16_t> streamIds;
			// Empty for the callbacks without text.
			std::string message;
		};

		// Opens a scope for its lifetime.
		class ScopedDeferred
		{
		public:
			explicit ScopedDeferred(AssociationDeferredListener& scoped);
			ScopedDeferred(const ScopedDeferred&)            = delete;
			ScopedDeferred& operator=(const ScopedDeferred&) = delete;
			~ScopedDeferred();

		private:
			AssociationDeferredListener& deferredListener;
		};

	private:
		using Payload = std::variant<std::monostate, Message, Error, StreamReset, uint16_t>;
		using Callback = void (*)(Payload&& payload, AssociationListener& listener);

		static constexpr size_t ReservedCallbacks { 8u };

	public:
		explicit AssociationDeferredListener(AssociationListener& wrapped);

	public:
		void SetReady() { this->ready = true; }
		bool IsReady() const { return this->ready; }
		void TriggerDeferredCallbacks();

		// AssociationListener.
	public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override;
		void OnAssociationConnecting() override;
		void OnAssociationConnected() override;
		void OnAssociationFailed(Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationClosed(Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationRestarted() override;
		void OnAssociationError(Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationMessageReceived(Message message) override;
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) override;
		void OnAssociationStreamsResetFailed(
			std::span<const uint16_t> outboundStreamIds, std::string_view message) override;
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) override;
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override;
		void OnAssociationTotalBufferedAmountLow() override;

	private:
		void Defer(Callback callback, Payload&& payload);
		void OpenScope();
		void CloseScope();

	private:
		AssociationListener& listener;
		bool ready { false };
		// Scopes open at once: an operation called from OnAssociationSendData
		// opens one inside its caller's, and only the outermost delivers.
		size_t openScopes { 0u };
		std::vector<std::pair<Callback, Payload>> deferredCallbacks;
	};
} // namespace RTC::SCTP
