/*
 * Declares the callbacks an association uses to report to its user. OnAssociationSendData is the
 * only callback that returns a value, so it is the one the association needs an answer from at
 * once. The spans and string views passed in do not own their data: a listener that keeps stream
 * ids or text beyond the call must copy them, as the deferred listener does. The lifecycle methods
 * at the end have empty default bodies, so implementers may ignore them. All other callbacks are
 * pure virtual and must be overridden.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rtc/sctp/association/Message.hpp"
#include "rtc/sctp/association/Types.hpp"

namespace RTC::SCTP
{
	// How an association of the built-in stack reports to its user.
	class AssociationListener
	{
	public:
		virtual ~AssociationListener() = default;

	public:
		// Returns whether the bytes were sent.
		virtual bool OnAssociationSendData(const uint8_t* data, size_t len) = 0;
		virtual void OnAssociationConnecting()                                                 = 0;
		virtual void OnAssociationConnected()                                                  = 0;
		virtual void OnAssociationFailed(Types::ErrorKind errorKind, std::string_view message) = 0;
		virtual void OnAssociationClosed(Types::ErrorKind errorKind, std::string_view message) = 0;
		virtual void OnAssociationRestarted()                                                  = 0;
		virtual void OnAssociationError(Types::ErrorKind errorKind, std::string_view message)  = 0;
		// The message is taken by value, so the listener receives ownership of its payload.
		virtual void OnAssociationMessageReceived(Message message)                             = 0;
		virtual void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) = 0;
		virtual void OnAssociationStreamsResetFailed(
			std::span<const uint16_t> outboundStreamIds, std::string_view message) = 0;
		virtual void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) = 0;
		virtual void OnAssociationStreamBufferedAmountLow(uint16_t streamId)                      = 0;
		virtual void OnAssociationTotalBufferedAmountLow()                                        = 0;
		// Lifecycle events of the data path, which the stack does not raise.
		virtual void OnAssociationLifecycleMessageFullySent(uint64_t /*lifecycleId*/) {}
		virtual void OnAssociationLifecycleMessageExpired(uint64_t /*lifecycleId*/, bool /*maybeDelivered*/)
		{
		}
		virtual void OnAssociationLifecycleMessageDelivered(uint64_t /*lifecycleId*/) {}
		virtual void OnAssociationLifecycleMessageEnd(uint64_t /*lifecycleId*/) {}
	};
} // namespace RTC::SCTP
