#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/association/NegotiatedCapabilities.hpp"
#include "rtc/sctp/association/PacketSender.hpp"
#include "rtc/sctp/association/RetransmissionErrorCounter.hpp"
#include "rtc/sctp/association/RetransmissionTimeout.hpp"
#include "rtc/sctp/association/SctpOptions.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "worker/handles/BackoffTimerHandle.hpp"

namespace RTC::SCTP
{
	// What an association knows once the handshake has fixed it (RFC 9260
	// calls it the TCB): both tags and initial TSNs, the peer's window, the
	// tie-tag and the negotiated capabilities, with the retransmission and
	// delayed-ack timers. It keeps no data-transfer state.
	class TransmissionControlBlock : public BackoffTimerHandle::Listener
	{
	public:
		// One packet at a time: sent and deleted before the next is built.
		static constexpr size_t PacketFactoryBufferLength { 1191u };

	public:
		TransmissionControlBlock(
			AssociationListener& listener, const SctpOptions& options, PacketSender& packetSender,
			uint32_t localVerificationTag, uint32_t remoteVerificationTag, uint32_t localInitialTsn,
			uint32_t remoteInitialTsn, uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
			const NegotiatedCapabilities& negotiatedCapabilities);
		TransmissionControlBlock(const TransmissionControlBlock&)            = delete;
		TransmissionControlBlock& operator=(const TransmissionControlBlock&) = delete;
		~TransmissionControlBlock() override;

	public:
		uint32_t GetLocalVerificationTag() const { return this->localVerificationTag; }
		uint32_t GetRemoteVerificationTag() const { return this->remoteVerificationTag; }
		uint32_t GetLocalInitialTsn() const { return this->localInitialTsn; }
		uint32_t GetRemoteInitialTsn() const { return this->remoteInitialTsn; }
		uint32_t GetRemoteAdvertisedReceiverWindowCredit() const
		{
			return this->remoteAdvertisedReceiverWindowCredit;
		}
		uint64_t GetTieTag() const { return this->tieTag; }
		const NegotiatedCapabilities& GetNegotiatedCapabilities() const
		{
			return this->negotiatedCapabilities;
		}
		const SctpOptions& GetOptions() const { return this->options; }
		BackoffTimerHandle* GetT3RtxTimer() const { return this->t3RtxTimer; }
		BackoffTimerHandle* GetDelayedAckTimer() const { return this->delayedAckTimer; }
		const RetransmissionTimeout& GetRetransmissionTimeout() const { return this->rto; }
		const RetransmissionErrorCounter& GetRetransmissionErrorCounter() const
		{
			return this->txErrorCounter;
		}
		uint64_t GetCurrentRtoMs() const { return this->rto.GetRtoMs(); }
		uint64_t GetSmoothedRttMs() const { return this->rto.GetSrttMs(); }
		// The peer's cookie, to echo in COOKIE-ECHO.
		const std::optional<std::vector<uint8_t>>& GetRemoteStateCookie() const
		{
			return this->remoteStateCookie;
		}
		// Over the block's own per-thread buffer: the options' ports and the
		// peer's verification tag. Owned by the caller.
		Packet* CreatePacket() const;
		Packet* CreatePacketWithVerificationTag(uint32_t verificationTag) const;
		// With the checksum unless zero checksum was negotiated.
		bool Send(Packet* packet);
		void ObserveRtt(uint64_t rttMs);
		void SetRemoteStateCookie(std::vector<uint8_t> cookie);
		void ClearRemoteStateCookie() { this->remoteStateCookie.reset(); }
		// The stack keeps no received data to acknowledge.
		void MaySendSackChunk() {}
		void Dump(int indentation) const;

		// BackoffTimerHandle::Listener.
	public:
		void OnTimer(BackoffTimerHandle* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

	private:
		void OnT3RtxTimer(uint64_t& baseTimeoutMs, bool& stop);
		void OnDelayedAckTimer(uint64_t& baseTimeoutMs, bool& stop);

	private:
		static thread_local uint8_t PacketFactoryBuffer[PacketFactoryBufferLength];

	private:
		// Kept for the data path, which this stack does not have.
		[[maybe_unused]] AssociationListener& listener;
		const SctpOptions options;
		PacketSender& packetSender;
		const uint32_t localVerificationTag;
		const uint32_t remoteVerificationTag;
		const uint32_t localInitialTsn;
		const uint32_t remoteInitialTsn;
		const uint32_t remoteAdvertisedReceiverWindowCredit;
		const uint64_t tieTag;
		const NegotiatedCapabilities negotiatedCapabilities;
		BackoffTimerHandle* t3RtxTimer { nullptr };      // owned
		BackoffTimerHandle* delayedAckTimer { nullptr }; // owned
		RetransmissionTimeout rto;
		RetransmissionErrorCounter txErrorCounter;
		std::optional<std::vector<uint8_t>> remoteStateCookie;
	};
} // namespace RTC::SCTP
