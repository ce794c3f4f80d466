// Builds and owns the block's two back-off timers and stamps outgoing packets with the
// association's ports and a verification tag before handing them to the packet sender. Every RTT
// sample goes through ObserveRtt. It updates the RTO estimator, then re-bases and restarts both
// timers from the new RTO. Both timers report back through OnTimer, which tells them apart by
// pointer and logs the expiry with its restart count.
#define QV_CLASS "RTC::SCTP::TransmissionControlBlock"

#include "rtc/sctp/association/TransmissionControlBlock.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	namespace
	{
		// Text for a timer's restart limit in the expiry logs: the number, or "Infinite" when the
		// timer has none, as with T3-rtx, which is built without a limit.
		std::string maxRestartsText(const BackoffTimerHandle* timer)
		{
			const auto maxRestarts = timer->GetMaxRestarts();

			return maxRestarts ? std::to_string(*maxRestarts) : "Infinite";
		}
	} // namespace

	// One buffer per thread, shared by every block on that thread: each CreatePacket call hands
	// this same memory to Packet::Factory.
	thread_local uint8_t
		TransmissionControlBlock::PacketFactoryBuffer[TransmissionControlBlock::PacketFactoryBufferLength];

	// rto and txErrorCounter read this->options, the block's own copy, which is declared before
	// them and so is already built.
	TransmissionControlBlock::TransmissionControlBlock(
		AssociationListener& associationListener, const SctpOptions& sctpOptions, PacketSender& sender,
		uint32_t localTag, uint32_t remoteTag, uint32_t localTsn, uint32_t remoteTsn,
		uint32_t remoteCredit, uint64_t tie, const NegotiatedCapabilities& capabilities)
			: listener(associationListener), options(sctpOptions), packetSender(sender),
				localVerificationTag(localTag), remoteVerificationTag(remoteTag), localInitialTsn(localTsn),
				remoteInitialTsn(remoteTsn), remoteAdvertisedReceiverWindowCredit(remoteCredit), tieTag(tie),
				negotiatedCapabilities(capabilities), rto(this->options), txErrorCounter(this->options)
	{
		// T3-rtx starts from the initial RTO, backs off exponentially up to the optional cap and
		// has no restart limit; both timers report to this block.
		this->t3RtxTimer = new BackoffTimerHandle(
			this, this->options.initialRtoMs, BackoffTimerHandle::BackoffAlgorithm::EXPONENTIAL,
			this->options.maxBackoffTimeoutMs, std::nullopt);
		// Fires once per start.
		this->delayedAckTimer = new BackoffTimerHandle(
			this, this->options.delayedAckMaxTimeoutMs, BackoffTimerHandle::BackoffAlgorithm::EXPONENTIAL,
			std::nullopt, 0u);
	}

	// Both timers are created in the constructor and owned here, so each is deleted exactly once.
	TransmissionControlBlock::~TransmissionControlBlock()
	{
		delete this->t3RtxTimer;
		delete this->delayedAckTimer;
	}

	Packet* TransmissionControlBlock::CreatePacket() const
	{
		return CreatePacketWithVerificationTag(this->remoteVerificationTag);
	}

	Packet* TransmissionControlBlock::CreatePacketWithVerificationTag(uint32_t verificationTag) const
	{
		auto* packet = Packet::Factory(PacketFactoryBuffer, PacketFactoryBufferLength);

		packet->SetSourcePort(this->options.sourcePort);
		packet->SetDestinationPort(this->options.destinationPort);
		packet->SetVerificationTag(verificationTag);

		return packet;
	}

	bool TransmissionControlBlock::Send(Packet* packet)
	{
		return this->packetSender.SendPacket(packet, !this->negotiatedCapabilities.zeroChecksum);
	}

	// The new RTO becomes T3-rtx's base. The delayed-ack base is half of it, capped by the option:
	// with an RTO of 1000 ms and a cap of 200 ms the base is 200 ms, and with an RTO of 300 ms it
	// is 150 ms. Both timers are restarted with these bases.
	void TransmissionControlBlock::ObserveRtt(uint64_t rttMs)
	{
		this->rto.ObserveRtt(rttMs);

		const uint64_t rtoMs = this->rto.GetRtoMs();

		this->t3RtxTimer->SetBaseTimeoutMs(rtoMs);
		this->t3RtxTimer->Start();

		const auto halfRtoMs = static_cast<uint64_t>(static_cast<double>(rtoMs) * 0.5);

		this->delayedAckTimer->SetBaseTimeoutMs(std::min(this->options.delayedAckMaxTimeoutMs, halfRtoMs));
		this->delayedAckTimer->Start();
	}

	void TransmissionControlBlock::SetRemoteStateCookie(std::vector<uint8_t> cookie)
	{
		this->remoteStateCookie = std::move(cookie);
	}

	void TransmissionControlBlock::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::TransmissionControlBlock>");
		LogDump(indentation, "  local verification tag: %u", this->localVerificationTag);
		LogDump(indentation, "  remote verification tag: %u", this->remoteVerificationTag);
		LogDump(indentation, "  local initial tsn: %u", this->localInitialTsn);
		LogDump(indentation, "  remote initial tsn: %u", this->remoteInitialTsn);
		LogDump(
			indentation, "  remote advertised receiver window credit: %u",
			this->remoteAdvertisedReceiverWindowCredit);
		LogDump(indentation, "  tie-tag: %llu", static_cast<unsigned long long>(this->tieTag));
		this->negotiatedCapabilities.Dump(indentation + 1);
		this->rto.Dump(indentation + 1);
		this->txErrorCounter.Dump(indentation + 1);
		LogDump(indentation, "</SCTP::TransmissionControlBlock>");
	}

	// Dispatch by pointer identity; a timer that is neither of the block's two is ignored. Neither
	// handler changes baseTimeoutMs or stop.
	void TransmissionControlBlock::OnTimer(
		BackoffTimerHandle* backoffTimer, uint64_t& baseTimeoutMs, bool& stop)
	{
		if (backoffTimer == this->t3RtxTimer)
		{
			OnT3RtxTimer(baseTimeoutMs, stop);
		}
		else if (backoffTimer == this->delayedAckTimer)
		{
			OnDelayedAckTimer(baseTimeoutMs, stop);
		}
	}

	void TransmissionControlBlock::OnT3RtxTimer(uint64_t& /*baseTimeoutMs*/, bool& /*stop*/)
	{
		LogDebugTag(
			sctp, "T3-rtx timer has expired %zu/%s]", this->t3RtxTimer->GetRestartCount(),
			maxRestartsText(this->t3RtxTimer).c_str());
	}

	void TransmissionControlBlock::OnDelayedAckTimer(uint64_t& /*baseTimeoutMs*/, bool& /*stop*/)
	{
		LogDebugTag(
			sctp, "delayer ack timer has expired %zu/%s]", this->delayedAckTimer->GetRestartCount(),
			maxRestartsText(this->delayedAckTimer).c_str());
	}
} // namespace RTC::SCTP
