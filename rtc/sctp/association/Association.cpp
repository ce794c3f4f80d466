// Runs one SCTP association as a state machine. It sends INIT, answers a peer's INIT with an
// INIT-ACK that carries a state cookie and keeps no state, and moves through COOKIE_WAIT,
// COOKIE_ECHOED, ESTABLISHED and the shutdown states as chunks arrive or timers fire.
// ReceiveSctpData parses the received bytes, checks the verification tag and hands each chunk to a
// ProcessReceived handler. Outgoing packets are built in place and given to the PacketSender. The
// transmission control block (tcb) and the three backoff timers (T1-init, T1-cookie, T2-shutdown)
// must match the state, as AssertStateIsConsistent checks after each public call. User data is
// only counted or checked, never queued or delivered.
#define QV_CLASS "RTC::SCTP::Association"

#include "rtc/sctp/association/Association.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "rtc/sctp/packet/StateCookie.hpp"
#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/AnyDataChunk.hpp"
#include "rtc/sctp/packet/chunks/AnyForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieAckChunk.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatAckChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/IDataChunk.hpp"
#include "rtc/sctp/packet/chunks/IForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/OperationErrorChunk.hpp"
#include "rtc/sctp/packet/chunks/ReConfigChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownAckChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownCompleteChunk.hpp"
#include "rtc/sctp/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

// Lines written whatever the log level and tags.
#define LogWarnAlways(desc, ...) QV_LOG_LINE("W", desc __VA_OPT__(, ) __VA_ARGS__)
#define LogDebugAlways(desc, ...) QV_LOG_LINE("D", desc __VA_OPT__(, ) __VA_ARGS__)

namespace RTC::SCTP
{
	namespace
	{
		using ChunkType = Chunk::ChunkType;
		using ErrorKind = Types::ErrorKind;

		// Error text that ValidateHasTcb reports when a chunk that needs an established control
		// block arrives while there is none.
		constexpr std::string_view NotConnectedText {
			"received unexpected commands on Association that is not connected"
		};

		// Elements are built in place at the end of their container.
		template<typename C>
		C* startChunk(Packet* packet)
		{
			// The factory writes the chunk at the packet's current end and gets the rest of the
			// buffer as room; HandleInPlaceChunk then registers it with the packet. Every caller
			// here Consolidates an element before it starts a sibling or sends, because the next
			// element begins at GetLength().
			auto* chunk = C::Factory(
				packet->GetBuffer() + packet->GetLength(), packet->GetBufferLength() - packet->GetLength());

			packet->HandleInPlaceChunk(chunk);

			return chunk;
		}

		// Same in-place pattern one level down: the parameter is written at the chunk's current
		// end, so a parameter must be consolidated before the chunk's next parameter is started.
		template<typename P>
		P* startParameter(Chunk* chunk)
		{
			auto* parameter = P::Factory(
				chunk->GetBuffer() + chunk->GetLength(), chunk->GetBufferLength() - chunk->GetLength());

			chunk->HandleInPlaceParameter(parameter);

			return parameter;
		}

		// Same in-place pattern for error causes inside ABORT and OPERATION_ERROR chunks; the
		// caller fills the cause and then consolidates both the cause and the enclosing chunk.
		template<typename E>
		E* startErrorCause(Chunk* chunk)
		{
			auto* errorCause = E::Factory(
				chunk->GetBuffer() + chunk->GetLength(), chunk->GetBufferLength() - chunk->GetLength());

			chunk->HandleInPlaceErrorCause(errorCause);

			return errorCause;
		}

		// Joins the ToString text of each error cause with ", ", so two causes give "A, B". A
		// chunk with no causes gives an empty string, which the ABORT and OPERATION_ERROR handlers
		// then log and pass to the listener as it is.
		std::string errorCausesToString(const Chunk* chunk)
		{
			std::string text;

			for (auto it = chunk->ErrorCausesBegin(); it != chunk->ErrorCausesEnd(); ++it)
			{
				if (!text.empty())
				{
					text.append(", ");
				}

				text.append((*it)->ToString());
			}

			return text;
		}

		// GetMaxRestarts returns an optional count; when it is empty the log line prints
		// "Infinite" instead of a number.
		std::string maxRestartsText(const BackoffTimerHandle* timer)
		{
			const auto maxRestarts = timer->GetMaxRestarts();

			return maxRestarts ? std::to_string(*maxRestarts) : "Infinite";
		}

		// The %.*s format takes its precision as int, so string_view sizes are narrowed here
		// before each log call.
		int viewLength(std::string_view view)
		{
			return static_cast<int>(view.size());
		}
	} // namespace

	// Every packet from CreatePacketWithVerificationTag starts at this one per-thread buffer. Each
	// such packet must therefore be sent and released before the next one is built, and the scoped
	// blocks below keep that order.
	thread_local uint8_t Association::PacketFactoryBuffer[Association::PacketFactoryBufferLength];

	// NEW falls through to the final return, so a value outside the enum is also named "NEW".
	std::string_view Association::StateToString(State state)
	{
		switch (state)
		{
			case State::CLOSED:
				return "CLOSED";
			case State::COOKIE_WAIT:
				return "COOKIE_WAIT";
			case State::COOKIE_ECHOED:
				return "COOKIE_ECHOED";
			case State::ESTABLISHED:
				return "ESTABLISHED";
			case State::SHUTDOWN_PENDING:
				return "SHUTDOWN_PENDING";
			case State::SHUTDOWN_SENT:
				return "SHUTDOWN_SENT";
			case State::SHUTDOWN_RECEIVED:
				return "SHUTDOWN_RECEIVED";
			case State::SHUTDOWN_ACK_SENT:
				return "SHUTDOWN_ACK_SENT";
			case State::NEW:
				break;
		}

		return "NEW";
	}

	// As with StateToString, NEW and any out-of-range value both yield "NEW".
	std::string_view Association::AssociationStateToString(Types::AssociationState state)
	{
		switch (state)
		{
			case Types::AssociationState::CLOSED:
				return "CLOSED";
			case Types::AssociationState::CONNECTING:
				return "CONNECTING";
			case Types::AssociationState::CONNECTED:
				return "CONNECTED";
			case Types::AssociationState::SHUTTING_DOWN:
				return "SHUTTING_DOWN";
			case Types::AssociationState::NEW:
				break;
		}

		return "NEW";
	}

	// The tcb starts null and the state starts as declared in the class. All three timers back off
	// exponentially up to maxBackoffTimeoutMs. The two T1 timers are limited to
	// maxInitRetransmissions restarts and T2 to maxRetransmissions. The listener pointer is
	// dereferenced at once, so it must not be null.
	Association::Association(const SctpOptions& options, AssociationListener* listener)
			: sctpOptions(options), deferredListener(*listener)
	{
		this->packetSender = new PacketSender(*this, this->deferredListener);
		this->t1InitTimer  = new BackoffTimerHandle(
      this, this->sctpOptions.t1InitTimeoutMs, BackoffTimerHandle::BackoffAlgorithm::EXPONENTIAL,
      this->sctpOptions.maxBackoffTimeoutMs, this->sctpOptions.maxInitRetransmissions);
		this->t1CookieTimer = new BackoffTimerHandle(
			this, this->sctpOptions.t1CookieTimeoutMs, BackoffTimerHandle::BackoffAlgorithm::EXPONENTIAL,
			this->sctpOptions.maxBackoffTimeoutMs, this->sctpOptions.maxInitRetransmissions);
		this->t2ShutdownTimer = new BackoffTimerHandle(
			this, this->sctpOptions.t2ShutdownTimeoutMs, BackoffTimerHandle::BackoffAlgorithm::EXPONENTIAL,
			this->sctpOptions.maxBackoffTimeoutMs, this->sctpOptions.maxRetransmissions);
	}

	// Timers are deleted before the sender and tcb; deleting a null tcb in NEW or CLOSED does
	// nothing.
	Association::~Association()
	{
		delete this->t2ShutdownTimer;
		delete this->t1CookieTimer;
		delete this->t1InitTimer;
		delete this->packetSender;
		delete this->tcb;
	}

	// Metrics are dumped only while a tcb exists, because GetMetrics returns nullopt otherwise.
	void Association::Dump(int indentation) const
	{
		const auto state         = AssociationStateToString(GetAssociationState());
		const auto internal      = StateToString(this->internalState);

		LogDump(indentation, "<SCTP::Association>");
		LogDump(
			indentation, "  association state: %.*s (internal state: %.*s)", viewLength(state),
			state.data(), viewLength(internal), internal.data());

		if (this->tcb)
		{
			this->tcb->Dump(indentation + 1);
		}

		if (const auto metrics = GetMetrics())
		{
			metrics->Dump(indentation + 1);
		}

		LogDump(indentation, "</SCTP::Association>");
	}

	// Size options are narrowed to uint32_t for the flatbuffer, and isDataChannel is always
	// written as true.
	flatbuffers::Offset<FBS::SctpParameters::SctpParameters> Association::FillBuffer(
		flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::SctpParameters::CreateSctpParameters(
			builder, this->sctpOptions.sourcePort, this->sctpOptions.outboundStreams,
			this->sctpOptions.inboundStreams, static_cast<uint32_t>(this->sctpOptions.maxSendMessageSize),
			static_cast<uint32_t>(this->sctpOptions.sendBufferSize),
			static_cast<uint32_t>(this->sctpOptions.sctpBufferedAmount),
			/*isDataChannel*/ true);
	}

	// Maps the internal states onto the public ones. COOKIE_WAIT and COOKIE_ECHOED become
	// CONNECTING, and the four shutdown states become SHUTTING_DOWN. The trailing return catches
	// values outside the enum.
	Types::AssociationState Association::GetAssociationState() const
	{
		switch (this->internalState)
		{
			case State::NEW:
				return Types::AssociationState::NEW;
			case State::CLOSED:
				return Types::AssociationState::CLOSED;
			case State::COOKIE_WAIT:
			case State::COOKIE_ECHOED:
				return Types::AssociationState::CONNECTING;
			case State::ESTABLISHED:
				return Types::AssociationState::CONNECTED;
			case State::SHUTDOWN_PENDING:
			case State::SHUTDOWN_SENT:
			case State::SHUTDOWN_RECEIVED:
			case State::SHUTDOWN_ACK_SENT:
				return Types::AssociationState::SHUTTING_DOWN;
		}

		return Types::AssociationState::NEW;
	}

	// Allowed only from NEW or CLOSED; in any other state it logs a warning and changes nothing,
	// with no listener call.
	void Association::Connect()
	{
		if (this->internalState != State::NEW && this->internalState != State::CLOSED)
		{
			const auto name = StateToString(this->internalState);

			LogWarnTag(
				sctp, "cannot initiate the Association since internal state is not NEW or CLOSED but %.*s",
				viewLength(name), name.data());

			return;
		}

		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		// The tag is drawn from 1 upward because tag 0 marks INIT packets, which
		// ValidateReceivedPacket accepts only with a single INIT chunk. The initial TSN may be any
		// 32-bit value.
		this->localVerificationTag =
			Utils::Crypto::GetRandomInRange<uint32_t>(1u, std::numeric_limits<uint32_t>::max());
		this->localInitialTsn =
			Utils::Crypto::GetRandomInRange<uint32_t>(0u, std::numeric_limits<uint32_t>::max());

		// INIT goes out and T1-init starts before the state becomes COOKIE_WAIT, so the
		// consistency check that follows sees T1-init running and no tcb, as that state requires.
		SendInitChunk();
		this->t1InitTimer->Start();
		SetState(State::COOKIE_WAIT, "Connect() called");
		AssertStateIsConsistent();
		this->deferredListener.OnAssociationConnecting();
	}

	// Does nothing in NEW or CLOSED. Without a tcb (COOKIE_WAIT) it closes at once with no error.
	// With a tcb it skips states that already sent SHUTDOWN or SHUTDOWN-ACK. For example, from
	// COOKIE_ECHOED it stops T1-cookie, passes through SHUTDOWN_PENDING, sends SHUTDOWN, starts T2
	// and ends in SHUTDOWN_SENT.
	void Association::Shutdown()
	{
		if (this->internalState == State::NEW || this->internalState == State::CLOSED)
		{
			AssertStateIsConsistent();

			return;
		}

		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		if (!this->tcb)
		{
			InternalClose(ErrorKind::NONE, "");
		}
		else if (
			this->internalState != State::SHUTDOWN_SENT && this->internalState != State::SHUTDOWN_ACK_SENT)
		{
			// Both T1 timers are stopped because the shutdown states require them idle;
			// COOKIE_ECHOED leaves T1-cookie running.
			this->t1InitTimer->Stop();
			this->t1CookieTimer->Stop();
			SetState(State::SHUTDOWN_PENDING, "Shutdown() called");
			MaySendShutdownOrShutdownAckChunk();
		}

		AssertStateIsConsistent();
	}

	// Does nothing in NEW or CLOSED. Otherwise it sends an ABORT with a user-initiated cause when
	// a tcb exists to build it from, then closes locally with ErrorKind NONE. The listener
	// therefore gets OnAssociationClosed, never OnAssociationFailed.
	void Association::Close()
	{
		if (this->internalState == State::NEW || this->internalState == State::CLOSED)
		{
			AssertStateIsConsistent();

			return;
		}

		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		if (this->tcb)
		{
			SendAbortWithUserInitiatedAbort("Close() called");
		}

		InternalClose(ErrorKind::NONE, "");
		AssertStateIsConsistent();
	}

	// Metrics exist only while there is a tcb, since the smoothed RTT comes from it; the packet
	// and message counters are kept on the association itself.
	std::optional<AssociationMetrics> Association::GetMetrics() const
	{
		if (!this->tcb)
		{
			return std::nullopt;
		}

		AssociationMetrics metrics;

		metrics.txPacketsCount         = this->txPacketsCount;
		metrics.txMessagesCount        = this->txMessagesCount;
		metrics.rxPacketsCount         = this->rxPacketsCount;
		metrics.rxMessagesCount        = this->rxMessagesCount;
		metrics.srttMs                 = this->tcb->GetSmoothedRttMs();
		metrics.peerImplementation     = this->peerImplementation;
		metrics.negotiatedCapabilities = this->negotiatedCapabilities;

		return metrics;
	}

	// Takes effect on later InternalSendMessage size checks only; messages already accepted are
	// not rechecked.
	void Association::SetMaxSendMessageSize(size_t maxMessageSize)
	{
		this->sctpOptions.maxSendMessageSize = maxMessageSize;
	}

	// Checks only that a tcb exists and that RE-CONFIG was negotiated. The stream ids are not used
	// and nothing is sent, so ACCEPTED means only that both checks passed.
	Types::ResetStreamsResult Association::ResetStreams(std::span<const uint16_t> /*outboundStreamIds*/)
	{
		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		if (!this->tcb)
		{
			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_STATE,
				"cannot reset outbound streams as the Association is not connected");

			return Types::ResetStreamsResult::NOT_CONNECTED;
		}

		if (!this->tcb->GetNegotiatedCapabilities().reConfig)
		{
			this->deferredListener.OnAssociationError(
				ErrorKind::NOT_SUPPORTED_BY_PEER,
				"cannot reset outbound streams as the remote doesn't support it");

			return Types::ResetStreamsResult::NOT_SUPPORTED_BY_PEER;
		}

		AssertStateIsConsistent();

		return Types::ResetStreamsResult::ACCEPTED;
	}

	// The consistency check runs only on acceptance; rejected sends return their status after
	// reporting an error to the listener.
	Types::SendMessageStatus Association::SendMessage(
		Message message, const SendMessageOptions& /*sendMessageOptions*/)
	{
		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		const auto status = InternalSendMessage(message);

		if (status == Types::SendMessageStatus::ACCEPTED)
		{
			AssertStateIsConsistent();
		}

		return status;
	}

	// Returns one status per message in input order; a rejected message does not stop the ones
	// after it.
	std::vector<Types::SendMessageStatus> Association::SendManyMessages(
		std::span<const Message> messages, const SendMessageOptions& /*sendMessageOptions*/)
	{
		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);
		std::vector<Types::SendMessageStatus> statuses;

		statuses.reserve(messages.size());

		for (const auto& message : messages)
		{
			statuses.push_back(InternalSendMessage(message));
		}

		AssertStateIsConsistent();

		return statuses;
	}

	// Only packets the sender reports as sent are counted in txPacketsCount.
	void Association::OnPacketSenderPacketSent(
		PacketSender* /*packetSender*/, const Packet* /*packet*/, bool sent)
	{
		if (sent)
		{
			++this->txPacketsCount;
		}
	}

	// The timer is chosen by pointer identity. baseTimeoutMs and stop are left alone, so each
	// timer's own backoff settings decide its next expiry.
	void Association::OnTimer(BackoffTimerHandle* backoffTimer, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/)
	{
		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		if (backoffTimer == this->t1InitTimer)
		{
			OnT1InitTimer();
		}
		else if (backoffTimer == this->t1CookieTimer)
		{
			OnT1CookieTimer();
		}
		else if (backoffTimer == this->t2ShutdownTimer)
		{
			OnT2ShutdownTimer();
		}
	}

	// Each state's rule: NEW and CLOSED have no tcb and no timer running. COOKIE_WAIT has only
	// T1-init, with no tcb. COOKIE_ECHOED has a tcb holding the peer's cookie, with only T1-cookie
	// running. ESTABLISHED, SHUTDOWN_PENDING and SHUTDOWN_RECEIVED have a tcb and no timers.
	// SHUTDOWN_SENT and SHUTDOWN_ACK_SENT have a tcb and only T2. Any change of state must adjust
	// the timers and the tcb before this runs.
	void Association::AssertStateIsConsistent() const
	{
		const auto name = StateToString(this->internalState);
		const int nameLength = viewLength(name);

		switch (this->internalState)
		{
			case State::NEW:
			case State::CLOSED:
			{
				Assert(!this->tcb, "internal state is %.*s but there is TCB", nameLength, name.data());
				Assert(
					!this->t1InitTimer->IsRunning(), "internal state is %.*s but T1 Init timer is running",
					nameLength, name.data());
				Assert(
					!this->t1CookieTimer->IsRunning(),
					"internal state is %.*s but T1 Cookie timer is running", nameLength, name.data());
				Assert(
					!this->t2ShutdownTimer->IsRunning(),
					"internal state is %.*s but T2 Shutdown timer is running", nameLength, name.data());

				break;
			}

			case State::COOKIE_WAIT:
			{
				Assert(!this->tcb, "internal state is %.*s but there is TCB", nameLength, name.data());
				Assert(
					this->t1InitTimer->IsRunning(),
					"internal state is %.*s but T1 Init timer is not running", nameLength, name.data());
				Assert(
					!this->t1CookieTimer->IsRunning(),
					"internal state is %.*s but T1 Cookie timer is running", nameLength, name.data());
				Assert(
					!this->t2ShutdownTimer->IsRunning(),
					"internal state is %.*s but T2 Shutdown timer is running", nameLength, name.data());

				break;
			}

			case State::COOKIE_ECHOED:
			{
				Assert(this->tcb, "internal state is %.*s but there is no TCB", nameLength, name.data());
				Assert(
					!this->t1InitTimer->IsRunning(), "internal state is %.*s but T1 Init timer is running",
					nameLength, name.data());
				Assert(
					this->t1CookieTimer->IsRunning(),
					"internal state is %.*s but T1 Cookie timer is not running", nameLength, name.data());
				Assert(
					!this->t2ShutdownTimer->IsRunning(),
					"internal state is %.*s but T2 Shutdown timer is running", nameLength, name.data());
				Assert(
					this->tcb->GetRemoteStateCookie().has_value(),
					"internal state is %.*s but TCB does't have remote state cookie", nameLength, name.data());

				break;
			}

			case State::ESTABLISHED:
			case State::SHUTDOWN_PENDING:
			case State::SHUTDOWN_RECEIVED:
			{
				Assert(this->tcb, "internal state is %.*s but there is not TCB", nameLength, name.data());
				Assert(
					!this->t1InitTimer->IsRunning(), "internal state is %.*s but T1 Init timer is running",
					nameLength, name.data());
				Assert(
					!this->t1CookieTimer->IsRunning(),
					"internal state is %.*s but T1 Cookie timer is running", nameLength, name.data());
				Assert(
					!this->t2ShutdownTimer->IsRunning(),
					"internal state is %.*s but T2 Shutdown timer is running", nameLength, name.data());

				break;
			}

			case State::SHUTDOWN_SENT:
			case State::SHUTDOWN_ACK_SENT:
			{
				Assert(this->tcb, "internal state is %.*s but there is not TCB", nameLength, name.data());
				Assert(
					!this->t1InitTimer->IsRunning(), "internal state is %.*s but T1 Init timer is running",
					nameLength, name.data());
				Assert(
					!this->t1CookieTimer->IsRunning(),
					"internal state is %.*s but T1 Cookie timer is running", nameLength, name.data());
				Assert(
					this->t2ShutdownTimer->IsRunning(),
					"internal state is %.*s but T2 Shutdown timer is not running", nameLength, name.data());

				break;
			}
		}
	}

	// Setting the current state again is logged as a warning whatever the log settings and changes
	// nothing; a real change is logged at debug level with the given reason.
	void Association::SetState(State state, std::string_view message)
	{
		if (state == this->internalState)
		{
			const auto name = StateToString(state);

			LogWarnAlways(
				"SCTP Association internal state is already %.*s (message: %.*s)", viewLength(name),
				name.data(), viewLength(message), message.data());

			return;
		}

		const auto from = StateToString(this->internalState);
		const auto to   = StateToString(state);

		LogDebugTag(
			sctp, "SCTP Association internal state changed from %.*s to %.*s (message: %.*s)",
			viewLength(from), from.data(), viewLength(to), to.data(), viewLength(message), message.data());

		this->internalState = state;
	}

	// Hands a mismatch to Abort with the current and expected state names; a match returns
	// quietly.
	void Association::AssertState(State expected) const
	{
		if (this->internalState == expected)
		{
			return;
		}

		const auto current = StateToString(this->internalState);

		Abort(
			"current internal state %.*s does not match any of the given expected states (%s)",
			viewLength(current), current.data(), std::string(StateToString(expected)).c_str());
	}

	void Association::AssertHasTcb() const
	{
		Assert(this->tcb, "TCB doesn't exist");
	}

	// The timers are stopped and the tcb deleted only outside NEW and CLOSED. The previous state
	// is captured before SetState so the right callback can be chosen. A close with an error
	// during connection (COOKIE_WAIT or COOKIE_ECHOED) gives OnAssociationFailed; anything else
	// gives OnAssociationClosed. For example, T1-init running out in COOKIE_WAIT gives Failed,
	// while Close() in ESTABLISHED gives Closed with NONE.
	void Association::InternalClose(ErrorKind errorKind, std::string_view message)
	{
		if (this->internalState != State::NEW && this->internalState != State::CLOSED)
		{
			this->t1InitTimer->Stop();
			this->t1CookieTimer->Stop();
			this->t2ShutdownTimer->Stop();
			DeleteTransmissionControlBlock();
		}

		const State previousState = this->internalState;

		SetState(State::CLOSED, message);

		if (
			(previousState == State::COOKIE_WAIT || previousState == State::COOKIE_ECHOED) &&
			errorKind != ErrorKind::NONE)
		{
			this->deferredListener.OnAssociationFailed(errorKind, message);
		}
		else
		{
			this->deferredListener.OnAssociationClosed(errorKind, message);
		}
	}

	// The checks run in order: an empty payload, then a payload over maxSendMessageSize, then the
	// state. A payload exactly maxSendMessageSize long passes. Every state that is not a shutdown
	// state falls to the default, so NEW, CLOSED and the cookie states also return ACCEPTED.
	Types::SendMessageStatus Association::InternalSendMessage(const Message& message)
	{
		const size_t length = message.GetPayload().size();

		if (length == 0u)
		{
			this->deferredListener.OnAssociationError(
				ErrorKind::PROTOCOL_VIOLATION, "cannot send empty message");

			return Types::SendMessageStatus::EMPTY_MESSAGE;
		}

		if (length > this->sctpOptions.maxSendMessageSize)
		{
			this->deferredListener.OnAssociationError(
				ErrorKind::PROTOCOL_VIOLATION, "cannot send too large message");

			return Types::SendMessageStatus::MESSAGE_TOO_LARGE;
		}

		switch (this->internalState)
		{
			case State::SHUTDOWN_PENDING:
			case State::SHUTDOWN_SENT:
			case State::SHUTDOWN_RECEIVED:
			case State::SHUTDOWN_ACK_SENT:
			{
				this->deferredListener.OnAssociationError(
					ErrorKind::INVALID_STATE, "cannot send message as the Association is shutting down");

				return Types::SendMessageStatus::SHUTTING_DOWN;
			}

			default:
			{
				// The stack has no data path: the message is counted, not queued.
				++this->txMessagesCount;

				return Types::SendMessageStatus::ACCEPTED;
			}
		}
	}

	// The packet carries verification tag 0, as INIT requires. This runs on Connect and on each
	// T1-init retry, and sends the same tag and initial TSN each time because both are drawn only
	// in Connect.
	void Association::SendInitChunk()
	{
		const std::unique_ptr<Packet> packet(CreatePacket());
		auto* initChunk = startChunk<InitChunk>(packet.get());

		initChunk->SetInitiateTag(this->localVerificationTag);
		initChunk->SetAdvertisedReceiverWindowCredit(this->sctpOptions.advertisedReceiverWindowCredit);
		initChunk->SetNumberOfOutboundStreams(this->sctpOptions.outboundStreams);
		initChunk->SetNumberOfInboundStreams(this->sctpOptions.inboundStreams);
		initChunk->SetInitialTsn(this->localInitialTsn);
		AddCapabilitiesParametersToInitOrInitAckChunk(initChunk);
		initChunk->Consolidate();

		this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ true);
	}

	// Requires a tcb, because the packet comes from the tcb rather than from the association's own
	// factory.
	void Association::SendShutdownChunk()
	{
		AssertHasTcb();

		const std::unique_ptr<Packet> packet(this->tcb->CreatePacket());

		// No data is ever acknowledged: the Cumulative TSN Ack stays 0.
		startChunk<ShutdownChunk>(packet.get())->Consolidate();

		this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ true);
	}

	// The packet lives in its own block, so it is sent and released before T2 starts. Every call
	// restarts T2, including the resend made when INIT arrives in SHUTDOWN_ACK_SENT.
	void Association::SendShutdownAckChunk()
	{
		AssertHasTcb();

		{
			const std::unique_ptr<Packet> packet(this->tcb->CreatePacket());

			startChunk<ShutdownAckChunk>(packet.get())->Consolidate();

			this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ true);
		}

		StartT2ShutdownTimer();
	}

	// T2's base timeout is the tcb's current RTO, so the first expiry follows the measured RTO and
	// later ones back off from it.
	void Association::StartT2ShutdownTimer()
	{
		AssertHasTcb();

		this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
		this->t2ShutdownTimer->Start();
	}

	// From SHUTDOWN_PENDING it sends SHUTDOWN, starts T2 and moves to SHUTDOWN_SENT. From
	// SHUTDOWN_RECEIVED it sends SHUTDOWN-ACK, which starts T2, and moves to SHUTDOWN_ACK_SENT.
	// Other states do nothing. T2 always starts before the state change, so the later consistency
	// check finds it running.
	void Association::MaySendShutdownOrShutdownAckChunk()
	{
		AssertHasTcb();

		// There is never outstanding data.
		if (this->internalState == State::SHUTDOWN_PENDING)
		{
			SendShutdownChunk();
			StartT2ShutdownTimer();
			SetState(State::SHUTDOWN_SENT, "no more outstanding data");
		}
		else if (this->internalState == State::SHUTDOWN_RECEIVED)
		{
			SendShutdownAckChunk();
			SetState(State::SHUTDOWN_ACK_SENT, "no more outstanding data");
		}
	}

	// Acts only in SHUTDOWN_SENT and only when the packet holds a DATA or I_DATA chunk. It runs
	// before the chunks are processed, so the repeated SHUTDOWN and T2 restart happen even if a
	// later chunk closes the association.
	void Association::MaySendShutdownOnPacketReceived(const Packet* packet)
	{
		if (this->internalState != State::SHUTDOWN_SENT)
		{
			return;
		}

		const bool hasData = std::any_of(
			packet->ChunksBegin(), packet->ChunksEnd(),
			[](const Chunk* chunk)
			{ return chunk->GetType() == ChunkType::DATA || chunk->GetType() == ChunkType::I_DATA; });

		if (!hasData)
		{
			return;
		}

		// RFC 9260 section 9.2: data while shutting down gets the SHUTDOWN again.
		SendShutdownChunk();
		StartT2ShutdownTimer();
	}

	// Needs a tcb for the outgoing packet, so callers that close afterwards must send this before
	// InternalClose deletes it.
	void Association::SendAbortWithUserInitiatedAbort(std::string_view reason)
	{
		AssertHasTcb();

		const std::unique_ptr<Packet> packet(this->tcb->CreatePacket());
		auto* abortChunk = startChunk<AbortAssociationChunk>(packet.get());
		auto* cause      = startErrorCause<UserInitiatedAbortErrorCause>(abortChunk);

		cause->SetUpperLayerAbortReason(reason);
		cause->Consolidate();
		abortChunk->Consolidate();

		this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ true);
	}

	// Takes ownership of a packet the caller built. The caller chooses the verification tag and
	// the T bit together: a tcb packet with T clear once the peer is known, or a tagged packet
	// with T set before that.
	void Association::SendAbortWithProtocolViolation(
		std::unique_ptr<Packet> packet, bool tBit, std::string_view text)
	{
		auto* abortChunk = startChunk<AbortAssociationChunk>(packet.get());
		auto* cause      = startErrorCause<ProtocolViolationErrorCause>(abortChunk);

		abortChunk->SetT(tBit);
		cause->SetAdditionalInformation(std::string(text));
		cause->Consolidate();
		abortChunk->Consolidate();

		this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ true);
	}

	// The Supported Extensions parameter always lists RE_CONFIG. It adds FORWARD_TSN only with
	// partial reliability, and I_DATA plus I_FORWARD_TSN only with interleaving. It is
	// consolidated before the optional Forward-TSN-Supported and Zero Checksum parameters are
	// started behind it.
	void Association::AddCapabilitiesParametersToInitOrInitAckChunk(AnyInitChunk* chunk) const
	{
		auto* extensions = startParameter<SupportedExtensionsParameter>(chunk);

		extensions->AddChunkType(ChunkType::RE_CONFIG);

		if (this->sctpOptions.enablePartialReliability)
		{
			extensions->AddChunkType(ChunkType::FORWARD_TSN);
		}

		if (this->sctpOptions.enableMessageInterleaving)
		{
			extensions->AddChunkType(ChunkType::I_DATA);
			extensions->AddChunkType(ChunkType::I_FORWARD_TSN);
		}

		extensions->Consolidate();

		if (this->sctpOptions.enablePartialReliability)
		{
			startParameter<ForwardTsnSupportedParameter>(chunk)->Consolidate();
		}

		if (
			this->sctpOptions.zeroChecksumAlternateErrorDetectionMethod !=
			ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE)
		{
			auto* zeroChecksum = startParameter<ZeroChecksumAcceptableParameter>(chunk);

			zeroChecksum->SetAlternateErrorDetectionMethod(
				this->sctpOptions.zeroChecksumAlternateErrorDetectionMethod);
			zeroChecksum->Consolidate();
		}
	}

	// Any existing tcb is deleted first, so this also replaces one. The capabilities are copied
	// onto the association as well, where GetMetrics reads them.
	void Association::CreateTransmissionControlBlock(
		uint32_t localTag, uint32_t remoteTag, uint32_t localTsn, uint32_t remoteTsn,
		uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
		const NegotiatedCapabilities& capabilities)
	{
		DeleteTransmissionControlBlock();

		this->tcb = new TransmissionControlBlock(
			this->deferredListener, this->sctpOptions, *this->packetSender, localTag, remoteTag, localTsn,
			remoteTsn, remoteAdvertisedReceiverWindowCredit, tieTag, capabilities);
		this->negotiatedCapabilities = capabilities;
	}

	// Nulling the pointer lets every later tcb check see that it is gone, and makes a second call
	// harmless.
	void Association::DeleteTransmissionControlBlock()
	{
		delete this->tcb;
		this->tcb = nullptr;
	}

	// Tag 0 is used here only for INIT; packets for an existing peer come from the tcb or carry an
	// explicit tag.
	Packet* Association::CreatePacket() const
	{
		return CreatePacketWithVerificationTag(0u);
	}

	// Ports come from the options; the buffer is the shared per-thread one, so the packet is only
	// valid until the next call.
	Packet* Association::CreatePacketWithVerificationTag(uint32_t verificationTag) const
	{
		auto* packet = Packet::Factory(PacketFactoryBuffer, PacketFactoryBufferLength);

		packet->SetSourcePort(this->sctpOptions.sourcePort);
		packet->SetDestinationPort(this->sctpOptions.destinationPort);
		packet->SetVerificationTag(verificationTag);

		return packet;
	}

	// Only COOKIE_WAIT may have T1-init running. The timer still running after expiry is read as a
	// restart still being allowed, so INIT is resent. Once the restarts run out, the association
	// closes with TOO_MANY_RETRANSMISSIONS, which from COOKIE_WAIT reaches the listener as
	// OnAssociationFailed.
	void Association::OnT1InitTimer()
	{
		LogDebugTag(
			sctp, "T1-init timer has expired %zu/%s]", this->t1InitTimer->GetRestartCount(),
			maxRestartsText(this->t1InitTimer).c_str());

		AssertState(State::COOKIE_WAIT);

		if (this->t1InitTimer->IsRunning())
		{
			SendInitChunk();
		}
		else
		{
			InternalClose(ErrorKind::TOO_MANY_RETRANSMISSIONS, "no INIT_ACK chunk received");
		}

		AssertStateIsConsistent();
	}

	// Expected only in COOKIE_ECHOED. While restarts remain nothing happens. When they run out,
	// the close with TOO_MANY_RETRANSMISSIONS is reported as OnAssociationFailed, because the
	// previous state is a connecting one.
	void Association::OnT1CookieTimer()
	{
		LogDebugTag(
			sctp, "T1-cookie timer has expired %zu/%s]", this->t1CookieTimer->GetRestartCount(),
			maxRestartsText(this->t1CookieTimer).c_str());

		AssertState(State::COOKIE_ECHOED);

		// No COOKIE-ECHO is ever sent, so none is sent again.
		if (!this->t1CookieTimer->IsRunning())
		{
			InternalClose(ErrorKind::TOO_MANY_RETRANSMISSIONS, "no COOKIE_ACK chunk received");
		}

		AssertStateIsConsistent();
	}

	// No state is asserted, so this runs in SHUTDOWN_SENT and SHUTDOWN_ACK_SENT alike. ABORT must
	// come before InternalClose, because sending it needs the tcb that closing deletes.
	void Association::OnT2ShutdownTimer()
	{
		LogDebugTag(
			sctp, "T2-shutdown timer has expired %zu/%s]", this->t2ShutdownTimer->GetRestartCount(),
			maxRestartsText(this->t2ShutdownTimer).c_str());

		if (this->t2ShutdownTimer->IsRunning())
		{
			SendShutdownChunk();
		}
		else
		{
			SendAbortWithUserInitiatedAbort("too many retransmissions of SHUTDOWN chunk");
			InternalClose(ErrorKind::TOO_MANY_RETRANSMISSIONS, "no SHUTDOWN_ACK chunk received");
		}

		AssertStateIsConsistent();
	}

	// Every call counts as a received packet, including bytes that fail to parse. A packet that
	// fails tag validation is dropped after the listener is told. Chunks are handled in order
	// until a handler returns false. The SACK step runs only if the tcb survived the chunks, since
	// an ABORT or SHUTDOWN-ACK may have closed the association.
	void Association::ReceiveSctpData(const uint8_t* data, size_t len)
	{
		const std::unique_ptr<Packet> packet(Packet::Parse(data, len));

		QV_LOG_LINE("X", "<<< received SCTP packet:");

		if (packet)
		{
			packet->Dump(0);
		}

		const AssociationDeferredListener::ScopedDeferred scoped(this->deferredListener);

		++this->rxPacketsCount;

		if (!packet)
		{
			LogWarnTag(sctp, "failed to parse received SCTP packet");

			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_PACKET, "failed to parse received SCTP packet");
			AssertStateIsConsistent();

			return;
		}

		if (!ValidateReceivedPacket(packet.get()))
		{
			LogWarnTag(sctp, "Packet verification failed, discarded");

			return;
		}

		MaySendShutdownOnPacketReceived(packet.get());

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			if (!ProcessReceivedChunk(packet.get(), *it))
			{
				break;
			}
		}

		if (this->tcb)
		{
			this->tcb->MaySendSackChunk();
		}

		AssertStateIsConsistent();
	}

	// Reports NOT_CONNECTED to the listener when there is no tcb, so callers can simply return.
	bool Association::ValidateHasTcb()
	{
		if (this->tcb)
		{
			return true;
		}

		this->deferredListener.OnAssociationError(ErrorKind::NOT_CONNECTED, NotConnectedText);

		return false;
	}

	// Checks the verification tag by the kind of the first chunk. Without a tcb the local tag is
	// 0, but tag 0 has already been handled above. So with no tcb, a packet that is not INIT,
	// COOKIE-ECHO, INIT-ACK, or a reflected ABORT or SHUTDOWN-COMPLETE always fails. An empty
	// packet has no first chunk, and its type defaults to DATA, which only reaches the plain tag
	// check at the end.
	bool Association::ValidateReceivedPacket(const Packet* packet)
	{
		const uint32_t tag         = packet->GetVerificationTag();
		const size_t chunksCount   = packet->GetChunksCount();
		const Chunk* first         = packet->GetChunkAt(0u);
		const uint32_t localTag    = this->tcb ? this->tcb->GetLocalVerificationTag() : 0u;
		const uint32_t remoteTag   = this->tcb ? this->tcb->GetRemoteVerificationTag() : 0u;
		const auto firstType       = first ? first->GetType() : ChunkType::DATA;
		const bool single          = chunksCount == 1u;
		const auto fail = [this](std::string_view errorText)
		{
			this->deferredListener.OnAssociationError(ErrorKind::INVALID_PACKET, errorText);

			return false;
		};

		// RFC 9260 section 8.5 and 8.5.1.
		if (tag == 0u)
		{
			if (single && firstType == ChunkType::INIT)
			{
				return true;
			}

			LogWarnTag(
				sctp,
				"Packet with Verification Tag 0 must have a single Chunk and it must be an INIT Chunk, packet discarded");

			return fail(
				"packet with Verification Tag 0 must have a single chunk and it must be an INIT chunk");
		}

		// With the T bit set, the tag must be the peer's, and any tag passes when no tcb exists
		// yet. With T clear, it must be our own. For example, T clear with no tcb means comparing
		// a nonzero tag against 0, which fails.
		if (single && firstType == ChunkType::ABORT)
		{
			const bool reflected = static_cast<const AbortAssociationChunk*>(first)->GetT();

			if (reflected ? (!this->tcb || tag == remoteTag) : tag == localTag)
			{
				return true;
			}

			LogWarnTag(sctp, "ABORT Chunk Verification Tag %u is wrong, packet discarded", tag);

			return fail("packet with ABORT chunk has invalid Verification Tag");
		}

		// The tag is checked later against the cookie, or by the TCB comparison table when a tcb
		// exists.
		if (first && firstType == ChunkType::COOKIE_ECHO)
		{
			// The cookie decides.
			return true;
		}

		// INIT-ACK arrives before any tcb exists, so it is compared with the tag that Connect drew
		// rather than with the tcb's.
		if (first && firstType == ChunkType::INIT_ACK)
		{
			if (tag == this->localVerificationTag)
			{
				return true;
			}

			LogWarnTag(
				sctp, "INIT_ACK Chunk Verification Tag %u (should be %u)", tag, this->localVerificationTag);

			return fail("packet with INIT_ACK chunk has invalid Verification Tag");
		}

		// Uses the same T-bit rule as ABORT above.
		if (single && firstType == ChunkType::SHUTDOWN_COMPLETE)
		{
			const bool reflected = static_cast<const ShutdownCompleteChunk*>(first)->GetT();

			if (reflected ? (!this->tcb || tag == remoteTag) : tag == localTag)
			{
				return true;
			}

			LogWarnTag(sctp, "SHUTDOWN_COMPLETE Chunk Verification Tag %u is wrong, packet discarded", tag);

			return fail("packet with SHUTDOWN_COMPLETE chunk has invalid Verification Tag");
		}

		if (tag == localTag)
		{
			return true;
		}

		LogWarnTag(sctp, "invalid Verification Tag %u (should be %u)", tag, localTag);

		return fail("packet has invalid Verification Tag");
	}

	// Returns true to keep going through the packet; only an unknown chunk type can make it false
	// and stop the loop.
	bool Association::ProcessReceivedChunk(const Packet* packet, const Chunk* chunk)
	{
		switch (chunk->GetType())
		{
			case ChunkType::DATA:
				ProcessReceivedDataChunk(packet, static_cast<const DataChunk*>(chunk));
				break;
			case ChunkType::I_DATA:
				ProcessReceivedIDataChunk(packet, static_cast<const IDataChunk*>(chunk));
				break;
			case ChunkType::INIT:
				ProcessReceivedInitChunk(packet, static_cast<const InitChunk*>(chunk));
				break;
			case ChunkType::INIT_ACK:
				ProcessReceivedInitAckChunk(packet, static_cast<const InitAckChunk*>(chunk));
				break;
			case ChunkType::SACK:
				ProcessReceivedSackChunk(packet, static_cast<const SackChunk*>(chunk));
				break;
			case ChunkType::HEARTBEAT_REQUEST:
				ProcessReceivedHeartbeatRequestChunk(
					packet, static_cast<const HeartbeatRequestChunk*>(chunk));
				break;
			case ChunkType::HEARTBEAT_ACK:
				ProcessReceivedHeartbeatAckChunk(packet, static_cast<const HeartbeatAckChunk*>(chunk));
				break;
			case ChunkType::RE_CONFIG:
				ProcessReceivedReConfigChunk(packet, static_cast<const ReConfigChunk*>(chunk));
				break;
			case ChunkType::ABORT:
				ProcessReceivedAbortAssociationChunk(
					packet, static_cast<const AbortAssociationChunk*>(chunk));
				break;
			case ChunkType::SHUTDOWN:
				ProcessReceivedShutdownChunk(packet, static_cast<const ShutdownChunk*>(chunk));
				break;
			case ChunkType::SHUTDOWN_ACK:
				ProcessReceivedShutdownAckChunk(packet, static_cast<const ShutdownAckChunk*>(chunk));
				break;
			case ChunkType::OPERATION_ERROR:
				ProcessReceivedOperationErrorChunk(packet, static_cast<const OperationErrorChunk*>(chunk));
				break;
			case ChunkType::COOKIE_ECHO:
				ProcessReceivedCookieEchoChunk(packet, static_cast<const CookieEchoChunk*>(chunk));
				break;
			case ChunkType::COOKIE_ACK:
				ProcessReceivedCookieAckChunk(packet, static_cast<const CookieAckChunk*>(chunk));
				break;
			case ChunkType::SHUTDOWN_COMPLETE:
				ProcessReceivedShutdownCompleteChunk(
					packet, static_cast<const ShutdownCompleteChunk*>(chunk));
				break;
			case ChunkType::FORWARD_TSN:
				ProcessReceivedForwardTsnChunk(packet, static_cast<const ForwardTsnChunk*>(chunk));
				break;
			case ChunkType::I_FORWARD_TSN:
				ProcessReceivedIForwardTsnChunk(packet, static_cast<const IForwardTsnChunk*>(chunk));
				break;
			default:
				return ProcessReceivedUnknownChunk(packet, chunk);
		}

		return true;
	}

	// The two action bits give four cases. 00 stops the packet silently, 01 stops and reports, 10
	// skips silently, and 11 skips and reports. A report always reaches the listener, but an
	// OPERATION-ERROR goes to the peer only when a tcb exists.
	bool Association::ProcessReceivedUnknownChunk(const Packet* /*packet*/, const Chunk* chunk)
	{
		const auto type = static_cast<uint8_t>(chunk->GetType());
		const uint8_t action = chunk->GetActionForUnknownChunkType();
		// RFC 9260 section 3.2: the high bit says go on, the next one says report.
		const bool skip   = (action & 0b10u) != 0u;
		const bool report = (action & 0b01u) != 0u;

		if (!skip)
		{
			LogDebugTag(
				sctp,
				"Chunk with unknown type %hhu received, skipping further processing of Chunks in the Packet",
				type);
		}
		else
		{
			LogDebugTag(sctp, "ignoring received Chunk with unknown type %hhu", type);
		}

		if (report)
		{
			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_PACKET, "unknown chunk with type indicating it should be reported");

			if (this->tcb)
			{
				const std::unique_ptr<Packet> reply(this->tcb->CreatePacket());
				auto* errorChunk = startChunk<OperationErrorChunk>(reply.get());
				auto* cause      = startErrorCause<UnrecognizedChunkTypeErrorCause>(errorChunk);
				// A large chunk is reported cut to what one packet holds, whole
				// words only so that the padding fits too.
				const size_t room =
					(cause->GetBufferLength() - UnrecognizedChunkTypeErrorCause::HeaderLength) & ~size_t { 3u };
				// For example, 1203 bytes of room after the header round down to 1200, so a
				// 1500-byte unknown chunk is reported as its first 1200 bytes, while a 100-byte
				// chunk is reported whole.
				const size_t reported = std::min(chunk->GetLength(), room);

				cause->SetUnrecognizedChunk(chunk->GetBuffer(), static_cast<uint16_t>(reported));
				cause->Consolidate();
				errorChunk->Consolidate();

				this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);
			}
		}

		return skip;
	}

	void Association::ProcessReceivedDataChunk(const Packet* packet, const DataChunk* chunk)
	{
		ProcessReceivedAnyDataChunk(packet, chunk);
	}

	void Association::ProcessReceivedIDataChunk(const Packet* packet, const IDataChunk* chunk)
	{
		ProcessReceivedAnyDataChunk(packet, chunk);
	}

	// Needs a tcb. DATA with a payload is dropped without a SACK or delivery. Only DATA with no
	// payload gets a reply: an OPERATION-ERROR whose No User Data cause carries the chunk's TSN,
	// plus a listener error. The association stays open.
	void Association::ProcessReceivedAnyDataChunk(const Packet* /*packet*/, const AnyDataChunk* chunk)
	{
		if (!ValidateHasTcb())
		{
			return;
		}

		// The stack has no data path: data is neither delivered nor acknowledged.
		if (chunk->GetUserDataPayloadLength() != 0u)
		{
			return;
		}

		// RFC 9260 section 6.2.
		{
			const std::unique_ptr<Packet> reply(this->tcb->CreatePacket());
			auto* errorChunk = startChunk<OperationErrorChunk>(reply.get());
			auto* cause      = startErrorCause<NoUserDataErrorCause>(errorChunk);

			cause->SetTsn(chunk->GetTsn());
			cause->Consolidate();
			errorChunk->Consolidate();

			this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);
		}

		this->deferredListener.OnAssociationError(
			ErrorKind::PROTOCOL_VIOLATION, "received DATA or I_DATA chunk with no user data");
	}

	// The chunk contents are ignored; the only effect is a NOT_CONNECTED error when no tcb exists.
	void Association::ProcessReceivedSackChunk(const Packet* /*packet*/, const SackChunk* /*chunk*/)
	{
		ValidateHasTcb();
	}

	// Like SACK: only the tcb check; no HEARTBEAT-ACK is sent.
	void Association::ProcessReceivedHeartbeatRequestChunk(
		const Packet* /*packet*/, const HeartbeatRequestChunk* /*chunk*/)
	{
		ValidateHasTcb();
	}

	// Only the tcb check; no RTT is measured from it.
	void Association::ProcessReceivedHeartbeatAckChunk(
		const Packet* /*packet*/, const HeartbeatAckChunk* /*chunk*/)
	{
		ValidateHasTcb();
	}

	// Only the tcb check; no stream reset request is acted on.
	void Association::ProcessReceivedReConfigChunk(const Packet* /*packet*/, const ReConfigChunk* /*chunk*/)
	{
		ValidateHasTcb();
	}

	void Association::ProcessReceivedForwardTsnChunk(const Packet* packet, const ForwardTsnChunk* chunk)
	{
		ProcessReceivedAnyForwardTsnChunk(packet, chunk);
	}

	void Association::ProcessReceivedIForwardTsnChunk(const Packet* packet, const IForwardTsnChunk* chunk)
	{
		ProcessReceivedAnyForwardTsnChunk(packet, chunk);
	}

	// Ignored when partial reliability was negotiated. Otherwise an ABORT with T clear goes to the
	// peer and the listener gets a protocol violation, but the association is not closed here.
	void Association::ProcessReceivedAnyForwardTsnChunk(
		const Packet* /*packet*/, const AnyForwardTsnChunk* /*chunk*/)
	{
		if (!ValidateHasTcb())
		{
			return;
		}

		if (this->tcb->GetNegotiatedCapabilities().partialReliability)
		{
			return;
		}

		SendAbortWithProtocolViolation(
			std::unique_ptr<Packet>(this->tcb->CreatePacket()), /*tBit*/ false,
			"FORWARD_TSN or I_FORWARD_TSN-TSN chunk received but partial reliability is not negotiated");

		this->deferredListener.OnAssociationError(
			ErrorKind::PROTOCOL_VIOLATION,
			"received FORWARD_TSN or I_FORWARD_TSN-TSN chunk but partial reliability is not negotiated");
	}

	// An Initiate Tag of 0 is dropped silently. Zero stream counts get an ABORT with T set on a
	// tag-0 packet and close the association from whatever state it is in. Valid INITs get an
	// INIT-ACK without any change of state.
	void Association::ProcessReceivedInitChunk(const Packet* /*packet*/, const InitChunk* chunk)
	{
		if (chunk->GetInitiateTag() == 0u)
		{
			LogWarnTag(sctp, "invalid value 0 in Initiate Tagin received INIT Chunk, discarded");

			return;
		}

		if (chunk->GetNumberOfOutboundStreams() == 0u || chunk->GetNumberOfInboundStreams() == 0u)
		{
			LogWarnTag(
				sctp,
				"invalidNumber of Outbound Streams or Number of Inbound Streams in received INIT Chunk, aborting Association");

			SendAbortWithProtocolViolation(
				std::unique_ptr<Packet>(CreatePacketWithVerificationTag(0u)), /*tBit*/ true,
				"invalid value 0 in Number of Outbound Streams or Number of Inbound Streams in received INIT chunk");
			InternalClose(ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk");

			return;
		}

		uint32_t localTag;
		uint32_t localTsn;
		uint64_t tieTag { 0u };

		switch (this->internalState)
		{
			case State::NEW:
			case State::CLOSED:
			{
				LogDebugTag(sctp, "INIT Chunk received in NEW or CLOSED state (normal scenario)");

				// A fresh tag and TSN are drawn for a new association; the tie tag stays 0 because
				// there is no tcb to tie to.
				localTag = Utils::Crypto::GetRandomInRange<uint32_t>(1u, std::numeric_limits<uint32_t>::max());
				localTsn = Utils::Crypto::GetRandomInRange<uint32_t>(0u, std::numeric_limits<uint32_t>::max());

				break;
			}

			case State::COOKIE_WAIT:
			case State::COOKIE_ECHOED:
			{
				LogDebugTag(sctp, "INIT Chunk received after sending INIT Chunk (collision, no problem)");

				// On a collision the tag and TSN from Connect are reused, so the cookie and the
				// INIT already sent agree on them.
				localTag = this->localVerificationTag;
				localTsn = this->localInitialTsn;

				break;
			}

			case State::SHUTDOWN_ACK_SENT:
			{
				LogDebugTag(
					sctp, "INIT Chunk received in SHUTDOWN_ACK_SENT state, retransmitting SHUTDOWN_ACK Chunk");

				// Only SHUTDOWN-ACK is resent, which also restarts T2; no INIT-ACK is sent.
				SendShutdownAckChunk();

				return;
			}

			default:
			{
				// The remaining states (ESTABLISHED, SHUTDOWN_PENDING, SHUTDOWN_SENT,
				// SHUTDOWN_RECEIVED) all hold a tcb. Its tie tag goes into the cookie so that a
				// returning COOKIE-ECHO can be matched against it in the TCB comparison table.
				AssertHasTcb();

				LogDebugTag(sctp, "INIT Chunk received (probably peer restarted)");

				localTag = Utils::Crypto::GetRandomInRange<uint32_t>(1u, std::numeric_limits<uint32_t>::max());
				localTsn = Utils::Crypto::GetRandomInRange<uint32_t>(0u, std::numeric_limits<uint32_t>::max());
				tieTag   = this->tcb->GetTieTag();

				break;
			}
		}

		LogDebugTag(
			sctp,
			"initiating Association [localVerificationTag:%u, localInitialTsn:%u, remoteVerificationTag:%u, remoteInitialTsn:%u]",
			localTag, localTsn, chunk->GetInitiateTag(), chunk->GetInitialTsn());

		// Stateless until a valid COOKIE-ECHO comes back (RFC 9260 section 5.1).
		const std::unique_ptr<Packet> packet(CreatePacketWithVerificationTag(chunk->GetInitiateTag()));
		auto* initAckChunk = startChunk<InitAckChunk>(packet.get());

		initAckChunk->SetInitiateTag(localTag);
		initAckChunk->SetAdvertisedReceiverWindowCredit(this->sctpOptions.advertisedReceiverWindowCredit);
		initAckChunk->SetNumberOfOutboundStreams(this->sctpOptions.outboundStreams);
		initAckChunk->SetNumberOfInboundStreams(this->sctpOptions.inboundStreams);
		initAckChunk->SetInitialTsn(localTsn);

		// The cookie carries every value needed to build the tcb later, so nothing about this INIT
		// is kept locally.
		const auto capabilities = NegotiatedCapabilities::Factory(this->sctpOptions, chunk);
		auto* cookieParameter   = startParameter<StateCookieParameter>(initAckChunk);

		cookieParameter->WriteStateCookieInPlace(
			localTag, chunk->GetInitiateTag(), localTsn, chunk->GetInitialTsn(),
			chunk->GetAdvertisedReceiverWindowCredit(), tieTag, capabilities);
		cookieParameter->Consolidate();
		AddCapabilitiesParametersToInitOrInitAckChunk(initAckChunk);
		initAckChunk->Consolidate();

		// The checksum is skipped when both sides agreed on zero checksum.
		this->packetSender->SendPacket(packet.get(), /*writeChecksum*/ !capabilities.zeroChecksum);
	}

	// Anything outside COOKIE_WAIT is ignored, so duplicate INIT-ACKs after the first are dropped.
	void Association::ProcessReceivedInitAckChunk(const Packet* /*packet*/, const InitAckChunk* chunk)
	{
		if (this->internalState != State::COOKIE_WAIT)
		{
			LogDebugTag(sctp, "ignoring received INIT_ACK Chunk when not in COOKIE_WAIT state");

			return;
		}

		const auto* cookieParameter = chunk->GetFirstParameter<StateCookieParameter>();

		if (!cookieParameter || !cookieParameter->HasCookie())
		{
			LogWarnTag(
				sctp, "ignoring received INIT_ACK Chunk without StateCookieParameter or without Cookie");

			// The peer's tag is not recorded yet, so the ABORT carries our own tag with T set.
			// Closing from COOKIE_WAIT with PROTOCOL_VIOLATION reaches the listener as
			// OnAssociationFailed.
			SendAbortWithProtocolViolation(
				std::unique_ptr<Packet>(CreatePacketWithVerificationTag(this->localVerificationTag)),
				/*tBit*/ true, "INIT_ACK without State Cookie Parameter or without Cookie");
			InternalClose(ErrorKind::PROTOCOL_VIOLATION, "received INIT_ACK chunk doesn't contain a Cookie");

			return;
		}

		const uint8_t* cookie     = cookieParameter->GetCookie();
		const size_t cookieLength = cookieParameter->GetCookieLength();

		this->peerImplementation = StateCookie::DetermineSctpImplementation(cookie, cookieLength);
		// T1-init must stop before the state leaves COOKIE_WAIT, because COOKIE_ECHOED requires it
		// idle.
		this->t1InitTimer->Stop();

		const auto capabilities = NegotiatedCapabilities::Factory(this->sctpOptions, chunk);
		// A fresh random tie tag is stored in the tcb; later INITs copy it into their cookies.
		const auto tieTag =
			Utils::Crypto::GetRandomInRange<uint64_t>(0u, std::numeric_limits<uint64_t>::max());

		CreateTransmissionControlBlock(
			this->localVerificationTag, chunk->GetInitiateTag(), this->localInitialTsn,
			chunk->GetInitialTsn(), chunk->GetAdvertisedReceiverWindowCredit(), tieTag, capabilities);
		// The tcb, state, stored cookie and running T1-cookie together satisfy the COOKIE_ECHOED
		// rule checked at the end of ReceiveSctpData.
		SetState(State::COOKIE_ECHOED, "INIT_ACK received");
		this->tcb->SetRemoteStateCookie({ cookie, cookie + cookieLength });
		this->t1CookieTimer->Start();
		this->deferredListener.OnAssociationConnecting();
	}

	// A cookie that is missing or fails to parse only reports INVALID_PACKET. With a tcb, the
	// comparison table decides whether to go on. Without one, the packet's tag must equal the tag
	// stored in the cookie. For example, a valid COOKIE-ECHO in NEW builds a tcb from the cookie,
	// becomes ESTABLISHED, calls OnAssociationConnected and answers with COOKIE-ACK.
	void Association::ProcessReceivedCookieEchoChunk(const Packet* packet, const CookieEchoChunk* chunk)
	{
		if (!chunk->HasCookie())
		{
			LogWarnTag(sctp, "ignoring received COOKIE_ECHO Chunk without Cookie");

			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_PACKET, "received COOKIE_ECHO Chunk without Cookie");

			return;
		}

		const std::unique_ptr<StateCookie> cookie(
			StateCookie::Parse(chunk->GetCookie(), chunk->GetCookieLength()));

		if (!cookie)
		{
			LogWarnTag(sctp, "failed to parse Cookie in received COOKIE_ECHO Chunk");

			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_PACKET, "received COOKIE_ECHO Chunk with invalid Cookie");

			return;
		}

		if (this->tcb)
		{
			if (!ProcessReceivedCookieEchoChunkWithTcb(packet, cookie.get()))
			{
				return;
			}
		}
		else if (packet->GetVerificationTag() != cookie->GetLocalVerificationTag())
		{
			LogWarnTag(sctp, "received COOKIE_ECHO Chunk with invalid Verification Tag");

			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_PACKET, "received COOKIE_ECHO Chunk with invalid Verification Tag");

			return;
		}

		// Both T1 timers stop so that the state reached below finds them idle, as ESTABLISHED and
		// the shutdown states require.
		this->t1InitTimer->Stop();
		this->t1CookieTimer->Stop();

		switch (this->internalState)
		{
			case State::ESTABLISHED:
			{
				break;
			}

			// A COOKIE-ECHO that was still on its way when the shutdown began (a
			// duplicate, say) is acknowledged, and the shutdown goes on: the
			// association must not look established with T2-shutdown running.
			case State::SHUTDOWN_SENT:
			case State::SHUTDOWN_ACK_SENT:
			{
				LogDebugTag(sctp, "COOKIE_ECHO Chunk received while shutting down, keeping the state");

				break;
			}

			// This also covers SHUTDOWN_PENDING and SHUTDOWN_RECEIVED, which become ESTABLISHED
			// here. A stored remote cookie is dropped because it is only kept in COOKIE_ECHOED.
			default:
			{
				if (this->tcb)
				{
					this->tcb->ClearRemoteStateCookie();
				}

				SetState(State::ESTABLISHED, "COOKIE_ECHO received");
				this->deferredListener.OnAssociationConnected();

				break;
			}
		}

		// A tcb is missing here either on a first COOKIE-ECHO or after the comparison table
		// deleted the old one; either way it is rebuilt from the cookie with a new random tie tag.
		if (!this->tcb)
		{
			CreateTransmissionControlBlock(
				cookie->GetLocalVerificationTag(), cookie->GetRemoteVerificationTag(),
				cookie->GetLocalInitialTsn(), cookie->GetRemoteInitialTsn(),
				cookie->GetRemoteAdvertisedReceiverWindowCredit(),
				Utils::Crypto::GetRandomInRange<uint64_t>(0u, std::numeric_limits<uint64_t>::max()),
				cookie->GetNegotiatedCapabilities());
		}

		// COOKIE-ACK goes out through the tcb, which exists at this point in every path.
		const std::unique_ptr<Packet> reply(this->tcb->CreatePacket());

		startChunk<CookieAckChunk>(reply.get())->Consolidate();

		QV_LOG_LINE("X", "TODO: REMOVE");

		this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);
	}

	// Returns false to drop the COOKIE-ECHO, or true to let the caller acknowledge it; a true
	// return with the tcb deleted makes the caller build a new one from the cookie.
	bool Association::ProcessReceivedCookieEchoChunkWithTcb(const Packet* packet, const StateCookie* cookie)
	{
		LogDebugAlways("handling COOKIE_ECHO with TCB");

		const uint32_t tag       = packet->GetVerificationTag();
		const bool localTagMatch = tag == this->tcb->GetLocalVerificationTag();
		const bool peerTagMatch  = cookie->GetRemoteVerificationTag() == this->tcb->GetRemoteVerificationTag();
		const bool tieTagMatch   = cookie->GetTieTag() == this->tcb->GetTieTag();

		// RFC 9260 section 5.2.4, table 7.
		if (localTagMatch && peerTagMatch)
		{
			LogDebugAlways(
				"received duplicate COOKIE_ECHO, probably because of peer not receiving COOKIE_ACK and retransmitting COOKIE_ECHO");

			return true;
		}

		// Only our tag matches: the old tcb is dropped so the caller rebuilds it from the cookie.
		if (localTagMatch)
		{
			LogDebugAlways("received COOKIE_ECHO indicating simultaneous associations");

			DeleteTransmissionControlBlock();

			return true;
		}

		if (peerTagMatch && tieTagMatch)
		{
			LogDebugAlways("received COOKIE_ECHO indicating a late COOKIE_ECHO, discarding");

			return false;
		}

		// Our tag differs here. A peer-tag match implies a tie-tag mismatch, and any tie-tag
		// mismatch lands here as well. Both keep the existing tcb and go on to COOKIE-ACK.
		if (peerTagMatch || !tieTagMatch)
		{
			return true;
		}

		// Only one case is left here: our tag and the peer's tag both differ while the tie tag
		// matches.
		if (this->internalState == State::SHUTDOWN_ACK_SENT)
		{
			// RFC 9260 section 5.2.4.1: the peer restarted while we shut down.
			const std::unique_ptr<Packet> reply(
				CreatePacketWithVerificationTag(cookie->GetRemoteVerificationTag()));

			startChunk<ShutdownAckChunk>(reply.get())->Consolidate();

			auto* errorChunk = startChunk<OperationErrorChunk>(reply.get());

			startErrorCause<CookieReceivedWhileShuttingDownErrorCause>(errorChunk)->Consolidate();
			errorChunk->Consolidate();

			this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);

			this->deferredListener.OnAssociationError(
				ErrorKind::INVALID_STATE, "received COOKIE_ECHO while shutting down");

			return false;
		}

		// Deleting the tcb makes the caller build a new one from the cookie after the listener
		// hears of the restart.
		LogDebugAlways("received COOKIE_ECHO indicating a restarted peer");

		DeleteTransmissionControlBlock();
		this->deferredListener.OnAssociationRestarted();

		return true;
	}

	// Only COOKIE_ECHOED accepts it. Stopping T1-cookie and clearing the stored cookie come before
	// ESTABLISHED, which requires no timers and no stored cookie.
	void Association::ProcessReceivedCookieAckChunk(const Packet* /*packet*/, const CookieAckChunk* /*chunk*/)
	{
		if (this->internalState != State::COOKIE_ECHOED)
		{
			LogDebugAlways("received COOKIE_ACK not in COOKIE_ECHOED state, discarding");

			return;
		}

		AssertHasTcb();

		this->t1CookieTimer->Stop();
		this->tcb->ClearRemoteStateCookie();
		SetState(State::ESTABLISHED, "COOKIE_ACK received");
		this->deferredListener.OnAssociationConnected();
	}

	// In SHUTDOWN_SENT the state changes before SHUTDOWN-ACK is sent, while T2 keeps running. From
	// ESTABLISHED or SHUTDOWN_PENDING it goes to SHUTDOWN_RECEIVED, and
	// MaySendShutdownOrShutdownAckChunk then sends SHUTDOWN-ACK and ends in SHUTDOWN_ACK_SENT. All
	// other states ignore it.
	void Association::ProcessReceivedShutdownChunk(const Packet* /*packet*/, const ShutdownChunk* /*chunk*/)
	{
		switch (this->internalState)
		{
			case State::SHUTDOWN_SENT:
			{
				// RFC 9260 section 9.2: both sides shut down at once.
				SetState(State::SHUTDOWN_ACK_SENT, "SHUTDOWN received");
				SendShutdownAckChunk();

				break;
			}

			case State::ESTABLISHED:
			case State::SHUTDOWN_PENDING:
			{
				LogDebugAlways("received SHUTDOWN, shutting down the Association");

				SetState(State::SHUTDOWN_RECEIVED, "SHUTDOWN received");
				MaySendShutdownOrShutdownAckChunk();

				break;
			}

			default:
			{
				break;
			}
		}
	}

	// In the two states that wait for it, SHUTDOWN-COMPLETE is sent from the tcb in its own block,
	// before InternalClose deletes that tcb. The close carries no error, so the listener gets
	// OnAssociationClosed.
	void Association::ProcessReceivedShutdownAckChunk(const Packet* packet, const ShutdownAckChunk* /*chunk*/)
	{
		if (this->internalState == State::SHUTDOWN_SENT || this->internalState == State::SHUTDOWN_ACK_SENT)
		{
			AssertHasTcb();

			{
				const std::unique_ptr<Packet> reply(this->tcb->CreatePacket());

				startChunk<ShutdownCompleteChunk>(reply.get())->Consolidate();

				this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);
			}

			InternalClose(ErrorKind::NONE, "");

			return;
		}

		// RFC 9260 section 8.4, item 5: an out-of-the-blue SHUTDOWN-ACK.
		const std::unique_ptr<Packet> reply(CreatePacketWithVerificationTag(packet->GetVerificationTag()));
		// The reply reflects the received tag with T set, as an answer that does not use our own
		// tag.
		auto* completeChunk = startChunk<ShutdownCompleteChunk>(reply.get());

		completeChunk->SetT(true);
		completeChunk->Consolidate();

		this->packetSender->SendPacket(reply.get(), /*writeChecksum*/ true);
	}

	// Closes only in SHUTDOWN_ACK_SENT; every other state ignores it.
	void Association::ProcessReceivedShutdownCompleteChunk(
		const Packet* /*packet*/, const ShutdownCompleteChunk* /*chunk*/)
	{
		if (this->internalState == State::SHUTDOWN_ACK_SENT)
		{
			InternalClose(ErrorKind::NONE, "");
		}
	}

	// Ignored without a tcb. Otherwise the association closes with REPORTED_BY_PEER and the cause
	// text: in COOKIE_ECHOED this reaches the listener as OnAssociationFailed, and in later states
	// as OnAssociationClosed.
	void Association::ProcessReceivedAbortAssociationChunk(
		const Packet* /*packet*/, const AbortAssociationChunk* chunk)
	{
		const std::string text = errorCausesToString(chunk);

		if (!this->tcb)
		{
			LogDebugTag(sctp, "received ABORT Chunk on a Association with no TCB, ignoring: %s", text.c_str());

			return;
		}

		LogWarnTag(sctp, "received ABORT Chunk, closing Association: %s", text.c_str());

		InternalClose(ErrorKind::REPORTED_BY_PEER, text);
	}

	// Ignored without a tcb. With one, the cause text goes to the listener as an error, and the
	// state, timers and tcb stay as they are.
	void Association::ProcessReceivedOperationErrorChunk(
		const Packet* /*packet*/, const OperationErrorChunk* chunk)
	{
		const std::string text = errorCausesToString(chunk);

		if (!this->tcb)
		{
			LogDebugTag(
				sctp, "received OPERATION_ERROR Chunk on a Association with no TCB, ignoring: %s",
				text.c_str());

			return;
		}

		LogWarnTag(sctp, "received OPERATION_ERROR Chunk: %s", text.c_str());

		this->deferredListener.OnAssociationError(ErrorKind::REPORTED_BY_PEER, text);
	}
} // namespace RTC::SCTP
