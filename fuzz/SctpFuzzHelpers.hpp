#pragma once

// What the SCTP fuzz targets share: a listener that keeps what an association
// sends and ignores its events, and the options both ends are built with.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/association/SctpOptions.hpp"

namespace SctpFuzz
{
	using namespace RTC::SCTP;
	using Bytes = std::vector<uint8_t>;

	// Keeps what the association sends; ignores every event.
	class QueueListener : public AssociationListener
	{
	public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			this->sent.emplace_back(data, data + len);

			return true;
		}
		void OnAssociationConnecting() override {}
		void OnAssociationConnected() override {}
		void OnAssociationFailed(Types::ErrorKind /*kind*/, std::string_view /*message*/) override {}
		void OnAssociationClosed(Types::ErrorKind /*kind*/, std::string_view /*message*/) override {}
		void OnAssociationRestarted() override {}
		void OnAssociationError(Types::ErrorKind /*kind*/, std::string_view /*message*/) override {}
		void OnAssociationMessageReceived(Message /*message*/) override {}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> /*ids*/) override {}
		void OnAssociationStreamsResetFailed(
			std::span<const uint16_t> /*ids*/, std::string_view /*message*/) override
		{
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> /*ids*/) override {}
		void OnAssociationStreamBufferedAmountLow(uint16_t /*streamId*/) override {}
		void OnAssociationTotalBufferedAmountLow() override {}

		std::deque<Bytes> sent;
	};

	inline SctpOptions MakeOptions(uint16_t sourcePort, uint16_t destinationPort)
	{
		SctpOptions options {};

		options.sourcePort                     = sourcePort;
		options.destinationPort                = destinationPort;
		options.outboundStreams                = 10u;
		options.inboundStreams                 = 10u;
		options.maxSendMessageSize             = 1000u;
		options.advertisedReceiverWindowCredit = 65536u;
		options.maxRttMs                       = 60000u;
		options.initialRtoMs                   = 1000u;
		options.minRtoMs                       = 100u;
		options.maxRtoMs                       = 60000u;
		options.t1InitTimeoutMs                = 1000u;
		options.t1CookieTimeoutMs              = 1000u;
		options.t2ShutdownTimeoutMs            = 1000u;
		options.delayedAckMaxTimeoutMs         = 200u;
		options.maxRetransmissions             = 4u;
		options.maxInitRetransmissions         = 3u;
		options.enablePartialReliability       = true;

		return options;
	}
} // namespace SctpFuzz
