// Feeds arbitrary datagrams to an association of the built-in SCTP stack: a
// fresh server, a client waiting for its INIT-ACK, or one side of an
// established pair. Nothing may throw out of ReceiveSctpData and no state
// invariant may break (that would abort).
//
// Input: one mode byte, then datagrams, each a 2-byte big-endian length, a
// flag byte (bit 0: put the target's own verification tag in the datagram)
// and the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include <uv.h>

#include "rtc/sctp/association/Association.hpp"
#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/Settings.hpp"
#include "worker/utils/BigEndian.hpp"

namespace
{
	using namespace RTC::SCTP;
	using Bytes = std::vector<uint8_t>;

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

	SctpOptions makeOptions(uint16_t sourcePort, uint16_t destinationPort)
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

	void deliver(std::deque<Bytes>& queue, Association& to)
	{
		while (!queue.empty())
		{
			const Bytes bytes = std::move(queue.front());

			queue.pop_front();
			to.ReceiveSctpData(bytes.data(), bytes.size());
		}
	}

	void runInput(const uint8_t* data, size_t size)
	{
		QueueListener listenerA;
		QueueListener listenerB;
		Association a(makeOptions(5000u, 5001u), &listenerA);
		Association b(makeOptions(5001u, 5000u), &listenerB);
		Association* target = &b;
		const uint8_t mode  = data[0] % 3u;

		if (mode >= 1u)
		{
			a.Connect();
			target = &a;
		}

		if (mode == 2u)
		{
			// The handshake, with the COOKIE-ECHO that A never sends itself.
			deliver(listenerA.sent, b);
			deliver(listenerB.sent, a);

			const auto* tcb = a.GetTransmissionControlBlock();

			if (!tcb || !tcb->GetRemoteStateCookie())
			{
				std::abort();
			}

			const auto& cookie = *tcb->GetRemoteStateCookie();
			Bytes storage(1200u);
			std::unique_ptr<Packet> echo(Packet::Factory(storage.data(), storage.size()));

			echo->SetVerificationTag(tcb->GetRemoteVerificationTag());

			auto* chunk = CookieEchoChunk::Factory(
				echo->GetBuffer() + echo->GetLength(), echo->GetBufferLength() - echo->GetLength());

			echo->HandleInPlaceChunk(chunk);
			chunk->SetCookie(cookie.data(), static_cast<uint16_t>(cookie.size()));
			chunk->Consolidate();
			b.ReceiveSctpData(echo->GetBuffer(), echo->GetLength());
			deliver(listenerB.sent, a);

			if (b.GetInternalState() != Association::State::ESTABLISHED)
			{
				std::abort();
			}

			target = &b;
		}

		size_t position = 1u;

		while (position + 3u <= size)
		{
			const size_t length = Utils::BigEndian::Read16(data, position);
			const bool ownTag   = (data[position + 2u] & 1u) != 0u;

			position += 3u;

			Bytes datagram(data + position, data + position + std::min(length, size - position));

			position += datagram.size();

			const auto* tcb = target->GetTransmissionControlBlock();

			if (ownTag && tcb && datagram.size() >= 8u)
			{
				Utils::BigEndian::Write32(datagram.data(), 4, tcb->GetLocalVerificationTag());
			}

			target->ReceiveSctpData(datagram.data(), datagram.size());
			target->AssertStateIsConsistent();

			// Whatever the target answers goes to its peer, and back.
			Association& peer = target == &a ? b : a;
			QueueListener& targetListener = target == &a ? listenerA : listenerB;
			QueueListener& peerListener   = target == &a ? listenerB : listenerA;

			for (int round { 0 }; round < 4 && !(targetListener.sent.empty() && peerListener.sent.empty()); ++round)
			{
				deliver(targetListener.sent, peer);
				deliver(peerListener.sent, *target);
			}

			a.AssertStateIsConsistent();
			b.AssertStateIsConsistent();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Malformed input is the common case; formatting its log lines is noise.
	Settings::configuration.logLevel = LogLevel::NONE;

	if (!DepLibUV::loop)
	{
		DepLibUV::ClassInit();
	}

	if (size == 0u)
	{
		return 0;
	}

	try
	{
		runInput(data, size);
	}
	catch (const QuorvelError&)
	{
		// A received datagram must never make the association throw.
		std::abort();
	}

	// The associations' timers close on the loop.
	uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

	return 0;
}
