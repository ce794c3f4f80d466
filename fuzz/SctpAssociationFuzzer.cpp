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
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/Settings.hpp"
#include "fuzz/SctpFuzzHelpers.hpp"
#include "worker/utils/BigEndian.hpp"

namespace
{
	using namespace RTC::SCTP;
	using Bytes = std::vector<uint8_t>;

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
		SctpFuzz::QueueListener listenerA;
		SctpFuzz::QueueListener listenerB;
		Association a(SctpFuzz::MakeOptions(5000u, 5001u), &listenerA);
		Association b(SctpFuzz::MakeOptions(5001u, 5000u), &listenerB);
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
			SctpFuzz::QueueListener& targetListener = target == &a ? listenerA : listenerB;
			SctpFuzz::QueueListener& peerListener   = target == &a ? listenerB : listenerA;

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
