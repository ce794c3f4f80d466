/*
 * Declares the operations the owner uses to drive one association: connecting, shutting down and
 * closing it, reading its state and metrics, tuning per-stream priority and buffered-amount
 * thresholds, sending one or many messages, and passing in each received datagram. Every method is
 * pure virtual, so the behaviour lives entirely in the implementing class. Results come back
 * through return values here, while events reach the user through AssociationListener.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/sctpParameters_generated.h"
#include "rtc/sctp/association/AssociationMetrics.hpp"
#include "rtc/sctp/association/Message.hpp"
#include "rtc/sctp/association/SendMessageOptions.hpp"
#include "rtc/sctp/association/Types.hpp"

namespace RTC::SCTP
{
	// How the owner drives an association of the built-in stack.
	class AssociationInterface
	{
	public:
		virtual ~AssociationInterface() = default;

	public:
		virtual void Dump(int indentation) const = 0;
		// Writes the association's parameters into the given FlatBuffers builder. The returned
		// offset refers only to that builder, and the caller finishes the buffer.
		virtual flatbuffers::Offset<FBS::SctpParameters::SctpParameters> FillBuffer(
			flatbuffers::FlatBufferBuilder& builder) const                       = 0;
		virtual Types::AssociationState GetAssociationState() const            = 0;
		virtual void Connect()                                                 = 0;
		virtual void Shutdown()                                                = 0;
		virtual void Close()                                                   = 0;
		// The result is optional, so callers must handle the case where no metrics are returned.
		virtual std::optional<AssociationMetrics> GetMetrics() const           = 0;
		virtual uint16_t GetStreamPriority(uint16_t streamId) const            = 0;
		virtual void SetStreamPriority(uint16_t streamId, uint16_t priority)   = 0;
		virtual void SetMaxSendMessageSize(size_t maxMessageSize)              = 0;
		virtual size_t GetStreamBufferedAmount(uint16_t streamId) const        = 0;
		virtual size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const = 0;
		virtual void SetBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) = 0;
		virtual Types::ResetStreamsResult ResetStreams(std::span<const uint16_t> outboundStreamIds) = 0;
		virtual Types::SendMessageStatus
		SendMessage(Message message, const SendMessageOptions& sendMessageOptions) = 0;
		virtual std::vector<Types::SendMessageStatus> SendManyMessages(
			std::span<const Message> messages, const SendMessageOptions& sendMessageOptions) = 0;
		// One received datagram.
		virtual void ReceiveSctpData(const uint8_t* data, size_t len) = 0;
	};
} // namespace RTC::SCTP
