/*
 * Declares the association endpoint that implements the generic association interface and also
 * listens to its own packet sender and backoff timers. Incoming bytes enter through
 * ReceiveSctpData, and the private ProcessReceived* handlers each take the packet together with
 * one typed chunk. Outgoing packets are built over one thread-local buffer and handed to the owned
 * packet sender, which reports each result back through OnPacketSenderPacketSent. The three owned
 * timers call back into OnTimer. All of these paths share internalState, the optional TCB and the
 * local tag and initial TSN.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rtc/sctp/association/AssociationDeferredListener.hpp"
#include "rtc/sctp/association/AssociationInterface.hpp"
#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/association/NegotiatedCapabilities.hpp"
#include "rtc/sctp/association/PacketSender.hpp"
#include "rtc/sctp/association/SctpOptions.hpp"
#include "rtc/sctp/association/TransmissionControlBlock.hpp"
#include "rtc/sctp/association/Types.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "worker/handles/BackoffTimerHandle.hpp"

namespace RTC::SCTP
{
	// These are forward declarations only, because every handler below takes chunks by const
	// pointer and so needs no full definitions in this header.
	class AnyDataChunk;
	class AnyForwardTsnChunk;
	class AnyInitChunk;
	class AbortAssociationChunk;
	class CookieAckChunk;
	class CookieEchoChunk;
	class DataChunk;
	class ForwardTsnChunk;
	class HeartbeatAckChunk;
	class HeartbeatRequestChunk;
	class IDataChunk;
	class IForwardTsnChunk;
	class InitAckChunk;
	class InitChunk;
	class OperationErrorChunk;
	class ReConfigChunk;
	class SackChunk;
	class ShutdownAckChunk;
	class ShutdownChunk;
	class ShutdownCompleteChunk;
	class StateCookie;

	// One endpoint of an SCTP association (RFC 9260) of the built-in stack: the
	// four-way handshake in both roles, verification tags, the graceful
	// shutdown, ABORT and ERROR, capability negotiation and the T1-init,
	// T1-cookie and T2-shutdown timers. The data path is not part of it: data
	// chunks are checked and dropped, and it never sends COOKIE-ECHO itself
	// (after an INIT-ACK it keeps the peer's cookie and waits in COOKIE_ECHOED).
	class Association : public AssociationInterface,
											public PacketSender::Listener,
											public BackoffTimerHandle::Listener
	{
	public:
		// This internal state has more detail than the public Types::AssociationState, and both
		// have their own static string conversion.
		enum class State : uint8_t
		{
			// internalState starts at NEW through its member initializer, so NEW is the state
			// before the first SetState call and is kept apart from CLOSED.
			NEW               = 0,
			CLOSED            = 1,
			COOKIE_WAIT       = 2,
			COOKIE_ECHOED     = 3,
			ESTABLISHED       = 4,
			SHUTDOWN_PENDING  = 5,
			SHUTDOWN_SENT     = 6,
			SHUTDOWN_RECEIVED = 7,
			SHUTDOWN_ACK_SENT = 8
		};

		// One packet at a time: sent and deleted before the next is built.
		static constexpr size_t PacketFactoryBufferLength { 1191u };

	public:
		static std::string_view StateToString(State state);
		static std::string_view AssociationStateToString(Types::AssociationState state);

	public:
		// The options are stored by value in sctpOptions, while the listener is a plain pointer
		// that the association does not own.
		Association(const SctpOptions& sctpOptions, AssociationListener* listener);
		// Copying is deleted because the association owns raw pointers (tcb, packetSender and the
		// timers), and a copy would share and later free them twice.
		Association(const Association&)            = delete;
		Association& operator=(const Association&) = delete;
		~Association() override;

		// AssociationInterface.
	public:
		void Dump(int indentation) const override;
		flatbuffers::Offset<FBS::SctpParameters::SctpParameters> FillBuffer(
			flatbuffers::FlatBufferBuilder& builder) const override;
		Types::AssociationState GetAssociationState() const override;
		void Connect() override;
		void Shutdown() override;
		void Close() override;
		std::optional<AssociationMetrics> GetMetrics() const override;
		// The stream priority and buffered-amount members are stubs. The getters always return 0
		// and the setters ignore their arguments, so no per-stream state is kept here.
		uint16_t GetStreamPriority(uint16_t /*streamId*/) const override { return 0u; }
		void SetStreamPriority(uint16_t /*streamId*/, uint16_t /*priority*/) override {}
		void SetMaxSendMessageSize(size_t maxMessageSize) override;
		size_t GetStreamBufferedAmount(uint16_t /*streamId*/) const override { return 0u; }
		size_t GetStreamBufferedAmountLowThreshold(uint16_t /*streamId*/) const override { return 0u; }
		void SetBufferedAmountLowThreshold(uint16_t /*streamId*/, size_t /*bytes*/) override {}
		// The span is a non-owning view, so the caller's ids must stay valid only for the length
		// of the call.
		Types::ResetStreamsResult ResetStreams(std::span<const uint16_t> outboundStreamIds) override;
		Types::SendMessageStatus
		SendMessage(Message message, const SendMessageOptions& sendMessageOptions) override;
		std::vector<Types::SendMessageStatus> SendManyMessages(
			std::span<const Message> messages, const SendMessageOptions& sendMessageOptions) override;
		void ReceiveSctpData(const uint8_t* data, size_t len) override;

		// PacketSender::Listener.
	public:
		// The sent flag tells the listener whether the sender actually emitted the packet.
		void OnPacketSenderPacketSent(PacketSender* packetSender, const Packet* packet, bool sent) override;

		// BackoffTimerHandle::Listener.
	public:
		// Both out-parameters are references, so the handler can change the base timeout used for
		// later backoff and can stop the firing timer from inside the callback.
		void OnTimer(BackoffTimerHandle* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

	public:
		// What tests and tools may look at.
		State GetInternalState() const { return this->internalState; }
		// This returns nullptr whenever no TCB exists, which includes the initial state.
		const TransmissionControlBlock* GetTransmissionControlBlock() const { return this->tcb; }
		// The returned timer stays owned by the association, so callers must not delete it or keep
		// it past the association's life.
		BackoffTimerHandle* GetT1InitTimer() const { return this->t1InitTimer; }
		BackoffTimerHandle* GetT1CookieTimer() const { return this->t1CookieTimer; }
		BackoffTimerHandle* GetT2ShutdownTimer() const { return this->t2ShutdownTimer; }
		// The local tag is 0 until it has been set, and so is the local initial TSN.
		uint32_t GetLocalVerificationTag() const { return this->localVerificationTag; }
		uint32_t GetLocalInitialTsn() const { return this->localInitialTsn; }
		Types::SctpImplementation GetPeerImplementation() const { return this->peerImplementation; }
		// Fatal when a state invariant is broken.
		void AssertStateIsConsistent() const;

	private:
		void SetState(State state, std::string_view message);
		void AssertState(State expected) const;
		void AssertHasTcb() const;
		// This takes an error kind and a message, so a close can carry its cause to the listener
		// path.
		void InternalClose(Types::ErrorKind errorKind, std::string_view message);
		Types::SendMessageStatus InternalSendMessage(const Message& message);
		void SendInitChunk();
		void SendShutdownChunk();
		void SendShutdownAckChunk();
		void StartT2ShutdownTimer();
		void MaySendShutdownOrShutdownAckChunk();
		void MaySendShutdownOnPacketReceived(const Packet* packet);
		// Through the TCB, with a User-Initiated Abort cause.
		void SendAbortWithUserInitiatedAbort(std::string_view reason);
		// With a Protocol Violation cause.
		void SendAbortWithProtocolViolation(std::unique_ptr<Packet> packet, bool tBit, std::string_view text);
		// The method takes the AnyInitChunk base, so the same const code fills both INIT and
		// INIT-ACK chunks.
		void AddCapabilitiesParametersToInitOrInitAckChunk(AnyInitChunk* chunk) const;
		// The tie tag is 64-bit while the tags and TSNs are 32-bit. The peer's advertised receiver
		// window credit is passed in along with the capabilities.
		void CreateTransmissionControlBlock(
			uint32_t localTag, uint32_t remoteTag, uint32_t localTsn, uint32_t remoteTsn,
			uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
			const NegotiatedCapabilities& capabilities);
		void DeleteTransmissionControlBlock();
		// Over the association's own per-thread buffer, with its ports.
		Packet* CreatePacket() const;
		// The returned Packet lives in the single thread-local buffer, so it must be sent and
		// deleted before CreatePacket or this method is called again.
		Packet* CreatePacketWithVerificationTag(uint32_t verificationTag) const;
		// Unlike the fatal AssertHasTcb, this returns a bool and is non-const, so the caller can
		// react to a missing TCB.
		bool ValidateHasTcb();
		bool ValidateReceivedPacket(const Packet* packet);
		bool ProcessReceivedChunk(const Packet* packet, const Chunk* chunk);
		void ProcessReceivedDataChunk(const Packet* packet, const DataChunk* chunk);
		void ProcessReceivedIDataChunk(const Packet* packet, const IDataChunk* chunk);
		void ProcessReceivedAnyDataChunk(const Packet* packet, const AnyDataChunk* chunk);
		void ProcessReceivedInitChunk(const Packet* packet, const InitChunk* chunk);
		void ProcessReceivedInitAckChunk(const Packet* packet, const InitAckChunk* chunk);
		void ProcessReceivedSackChunk(const Packet* packet, const SackChunk* chunk);
		void ProcessReceivedHeartbeatRequestChunk(const Packet* packet, const HeartbeatRequestChunk* chunk);
		void ProcessReceivedHeartbeatAckChunk(const Packet* packet, const HeartbeatAckChunk* chunk);
		void ProcessReceivedReConfigChunk(const Packet* packet, const ReConfigChunk* chunk);
		void ProcessReceivedAbortAssociationChunk(const Packet* packet, const AbortAssociationChunk* chunk);
		void ProcessReceivedShutdownChunk(const Packet* packet, const ShutdownChunk* chunk);
		void ProcessReceivedShutdownAckChunk(const Packet* packet, const ShutdownAckChunk* chunk);
		void ProcessReceivedShutdownCompleteChunk(const Packet* packet, const ShutdownCompleteChunk* chunk);
		void ProcessReceivedOperationErrorChunk(const Packet* packet, const OperationErrorChunk* chunk);
		void ProcessReceivedCookieEchoChunk(const Packet* packet, const CookieEchoChunk* chunk);
		// This returns a bool, unlike the plain handler above it, so the caller can branch on its
		// outcome.
		bool ProcessReceivedCookieEchoChunkWithTcb(const Packet* packet, const StateCookie* cookie);
		void ProcessReceivedCookieAckChunk(const Packet* packet, const CookieAckChunk* chunk);
		void ProcessReceivedForwardTsnChunk(const Packet* packet, const ForwardTsnChunk* chunk);
		void ProcessReceivedIForwardTsnChunk(const Packet* packet, const IForwardTsnChunk* chunk);
		void ProcessReceivedAnyForwardTsnChunk(const Packet* packet, const AnyForwardTsnChunk* chunk);
		bool ProcessReceivedUnknownChunk(const Packet* packet, const Chunk* chunk);
		void OnT1InitTimer();
		void OnT1CookieTimer();
		void OnT2ShutdownTimer();

	private:
		// There is one buffer per thread, shared by every association on that thread, which is why
		// only one packet may exist at a time.
		static thread_local uint8_t PacketFactoryBuffer[PacketFactoryBufferLength];

	private:
		// The options are kept as a value copy, so later changes to the caller's options have no
		// effect here.
		SctpOptions sctpOptions;
		AssociationDeferredListener deferredListener;
		State internalState { State::NEW };
		// These 64-bit counters start at zero and back GetMetrics.
		uint64_t txPacketsCount { 0u };
		uint64_t txMessagesCount { 0u };
		uint64_t rxPacketsCount { 0u };
		uint64_t rxMessagesCount { 0u };
		// This stays UNKNOWN until the peer's implementation is learned.
		Types::SctpImplementation peerImplementation { Types::SctpImplementation::UNKNOWN };
		NegotiatedCapabilities negotiatedCapabilities;
		uint32_t localVerificationTag { 0u };
		uint32_t localInitialTsn { 0u };
		// The TCB is nullptr whenever none exists. Creation and deletion go through
		// CreateTransmissionControlBlock and DeleteTransmissionControlBlock, and AssertHasTcb or
		// ValidateHasTcb guard its use.
		TransmissionControlBlock* tcb { nullptr }; // owned
		// Like the three timers below, this is an owned raw pointer, so the destructor is
		// responsible for freeing it.
		PacketSender* packetSender { nullptr };    // owned
		BackoffTimerHandle* t1InitTimer { nullptr };     // owned
		BackoffTimerHandle* t1CookieTimer { nullptr };   // owned
		BackoffTimerHandle* t2ShutdownTimer { nullptr }; // owned
	};
} // namespace RTC::SCTP
