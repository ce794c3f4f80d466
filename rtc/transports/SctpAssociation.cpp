// Runs one SCTP association over usrsctp in AF_CONN mode. The association's numeric id serves both
// as the library's connection address and as the socket's upper-layer pointer, and the static
// callbacks use it to find the object again through DepUsrSCTP. Incoming SCTP bytes enter through
// ProcessSctpData() and come back through onRecvSctpData() as messages or notifications. These
// reach the listener as whole messages or as state changes. Outgoing messages go through
// SendSctpMessage(), and the packets the library builds leave through OnUsrSctpSendSctpData(). The
// state moves from NEW to CONNECTING once the transport is connected and there is a data producer,
// a data consumer or received SCTP data; notifications then move it on to CONNECTED, FAILED or
// CLOSED.
#define QV_CLASS "RTC::SctpAssociation"

#include "rtc/transports/SctpAssociation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include <usrsctp.h>

#include "worker/DepUsrSCTP.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace RTC
{
	namespace
	{
		// Notification types the association subscribes to.
		constexpr uint16_t SctpSubscribedEvents[] = {
			SCTP_ADAPTATION_INDICATION, SCTP_ASSOC_CHANGE,        SCTP_ASSOC_RESET_EVENT,
			SCTP_REMOTE_ERROR,          SCTP_SHUTDOWN_EVENT,      SCTP_SEND_FAILED_EVENT,
			SCTP_STREAM_RESET_EVENT,    SCTP_STREAM_CHANGE_EVENT,
		};

		// Hex texts of notification bytes, one buffer per notification kind.
		constexpr size_t SctpHexTextSize { 1024u };
		// These buffers are thread-local, so each thread has its own text. A returned pointer
		// stays valid until the next notification of the same kind on that thread.
		thread_local char SctpAssocChangeText[SctpHexTextSize];
		thread_local char SctpRemoteErrorText[SctpHexTextSize];
		thread_local char SctpSendFailedText[SctpHexTextSize];

		// The bytes of a notification after its fixed part, each as "0x%02x"
		// (after a space when `spaced`), cut at the end of `text`.
		const char* sctpHexText(
			char (&text)[SctpHexTextSize], bool spaced, const uint8_t* bytes, size_t len, size_t fixedLen)
		{
			size_t written { 0u };

			text[0] = '\0';

			// Stops once the text is full; snprintf truncates the last entry. Example: bytes 01
			// and 02 after the fixed part, spaced, give " 0x01 0x02".
			for (size_t i { fixedLen }; i < len && written < SctpHexTextSize - 1u; ++i)
			{
				const int n = std::snprintf(
					text + written, SctpHexTextSize - written, spaced ? " 0x%02x" : "0x%02x", bytes[i]);

				if (n < 0)
				{
					break;
				}

				written += static_cast<size_t>(n);
			}

			return text;
		}

		// The fixed part of a notification of the type: its fields are read only
		// when it is all there.
		size_t sctpNotificationFixedLength(uint16_t type)
		{
			switch (type)
			{
				case SCTP_ASSOC_CHANGE:
					return sizeof(struct sctp_assoc_change);
				case SCTP_REMOTE_ERROR:
					return sizeof(struct sctp_remote_error);
				case SCTP_ADAPTATION_INDICATION:
					return sizeof(struct sctp_adaptation_event);
				case SCTP_STREAM_RESET_EVENT:
					return sizeof(struct sctp_stream_reset_event);
				case SCTP_STREAM_CHANGE_EVENT:
					return sizeof(struct sctp_stream_change_event);
				case SCTP_SEND_FAILED_EVENT:
					return sizeof(struct sctp_send_failed_event);
				default:
					// Other types get only the common header, and their handlers read no fields
					// beyond it.
					return sizeof(sctp_notification::sn_header);
			}
		}

		bool sctpDebugEnabled()
		{
			QV_LOG_CONFIGURATION();

			return QV_LOG_DEBUG_ENABLED() && qvLogConfiguration.logTags.sctp;
		}

		void* sctpConnAddress(uint64_t id)
		{
			// The id itself, not the address of anything, is passed as the opaque pointer. The
			// callbacks turn it back with a cast to uintptr_t.
			return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
		}

		sockaddr_conn sctpSocketAddress(uint64_t id)
		{
			sockaddr_conn address {};

			address.sconn_family = AF_CONN;
			// Both ends of the association use this same address, built from Port and the id.
			address.sconn_port = htons(SctpAssociation::Port);
			address.sconn_addr = sctpConnAddress(id);

			return address;
		}

		// The socket's receive callback: a message or a notification of the
		// association whose id is the socket's upper-layer value. The library
		// leaves `data` to be freed here.
		int onRecvSctpData(
			struct socket* /*socket*/, union sctp_sockstore /*address*/, void* data, size_t len,
			struct sctp_rcvinfo rcv, int flags, void* ulpInfo)
		{
			auto* sctpAssociation =
				DepUsrSCTP::RetrieveSctpAssociation(reinterpret_cast<uintptr_t>(ulpInfo));

			// The association may already be gone. The buffer is still freed, and 0 is returned.
			if (!sctpAssociation)
			{
				LogWarnTag(sctp, "no SctpAssociation found");

				std::free(data);

				return 0;
			}

			if ((flags & MSG_NOTIFICATION) != 0)
			{
				Utils::CallbackGuard::Run(
					QV_CLASS "::onRecvSctpData", &Settings::LogTags::sctp,
					[&]
					{
						sctpAssociation->OnUsrSctpReceiveSctpNotification(
							static_cast<const union sctp_notification*>(data), len);
					});
			}
			else
			{
				// The PPID arrives in network byte order.
				const uint32_t ppid = ntohl(rcv.rcv_ppid);

				LogDebugTag(
					sctp,
					"data chunk received [length:%zu, streamId:%hu, SSN:%hu, TSN:%u, PPID:%u, context:%u, "
					"flags:%d]",
					len, rcv.rcv_sid, rcv.rcv_ssn, rcv.rcv_tsn, ppid, rcv.rcv_context, flags);

				Utils::CallbackGuard::Run(
					QV_CLASS "::onRecvSctpData", &Settings::LogTags::sctp,
					[&]
					{
						sctpAssociation->OnUsrSctpReceiveSctpData(
							rcv.rcv_sid, rcv.rcv_ssn, ppid, flags, static_cast<const uint8_t*>(data), len);
					});
			}

			// Freed only after the handler returns, so a handler must copy anything it keeps.
			std::free(data);

			return 1;
		}

		// The socket's send-space callback: `free` bytes of its send buffer are
		// free again.
		int onSendSctpData(struct socket* /*socket*/, uint32_t free, void* ulpInfo)
		{
			auto* sctpAssociation =
				DepUsrSCTP::RetrieveSctpAssociation(reinterpret_cast<uintptr_t>(ulpInfo));

			if (!sctpAssociation)
			{
				LogWarnTag(sctp, "no SctpAssociation found");

				return 0;
			}

			Utils::CallbackGuard::Run(
				QV_CLASS "::onSendSctpData", nullptr, [&] { sctpAssociation->OnUsrSctpSentData(free); });

			return 1;
		}
	} // namespace

	SctpAssociation::SctpAssociation(
		Listener* owner, uint16_t outgoingStreams, uint16_t incomingStreams, size_t maxMessageSize,
		size_t sendBufferSize, bool dataChannel)
			: id(DepUsrSCTP::GetNextSctpAssociationId()), listener(owner), os(outgoingStreams),
				mis(incomingStreams), maxSctpMessageSize(maxMessageSize),
				sctpSendBufferSize(sendBufferSize), isDataChannel(dataChannel)
	{
		// Registered first. FailConstruction() deregisters the address again if any later step
		// fails.
		usrsctp_register_address(sctpConnAddress(this->id));

		this->socket = usrsctp_socket(
			AF_CONN, SOCK_STREAM, IPPROTO_SCTP, onRecvSctpData, onSendSctpData, SendSpaceThreshold,
			sctpConnAddress(this->id));

		if (!this->socket)
		{
			FailConstruction("usrsctp_socket()");
		}

		// With the upper-layer info set, both callbacks receive the id and look the association up
		// through DepUsrSCTP.
		usrsctp_set_ulpinfo(this->socket, sctpConnAddress(this->id));

		if (usrsctp_set_non_blocking(this->socket, 1) < 0)
		{
			FailConstruction("usrsctp_set_non_blocking()");
		}

		// Closing aborts the association rather than shutting it down, which
		// would need the socket after the transport is gone.
		const struct linger linger
		{
			1, 0
		};

		if (usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_LINGER, &linger, sizeof(linger)) < 0)
		{
			FailConstruction("usrsctp_setsockopt(SO_LINGER)");
		}

		struct sctp_assoc_value streamReset
		{
		};

		streamReset.assoc_id = SCTP_FUTURE_ASSOC;
		// Enables stream resets, association resets and stream additions, which ResetSctpStream()
		// and AddOutgoingStreams() rely on.
		streamReset.assoc_value =
			SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_RESET_ASSOC_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;

		if (
			usrsctp_setsockopt(
				this->socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &streamReset, sizeof(streamReset)) <
			0)
		{
			FailConstruction("usrsctp_setsockopt(SCTP_ENABLE_STREAM_RESET)");
		}

		// Reassembly keeps one message at a time: once the library starts
		// handing over a message in parts, it must not hand over any other
		// message before that one's last part. Its default lets whole messages
		// of other streams in between.
		const int fragmentInterleave { 0 };

		if (
			usrsctp_setsockopt(
				this->socket, IPPROTO_SCTP, SCTP_FRAGMENT_INTERLEAVE, &fragmentInterleave,
				sizeof(fragmentInterleave)) < 0)
		{
			FailConstruction("usrsctp_setsockopt(SCTP_FRAGMENT_INTERLEAVE)");
		}

		const uint32_t noDelay { 1u };

		if (usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_NODELAY, &noDelay, sizeof(noDelay)) < 0)
		{
			FailConstruction("usrsctp_setsockopt(SCTP_NODELAY)");
		}

		// Subscribes one notification type per call; if any type is refused, construction fails.
		for (const uint16_t type : SctpSubscribedEvents)
		{
			struct sctp_event event
			{
			};

			event.se_assoc_id = SCTP_FUTURE_ASSOC;
			event.se_type = type;
			event.se_on = 1;

			if (usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event)) < 0)
			{
				FailConstruction("usrsctp_setsockopt(SCTP_EVENT)");
			}
		}

		// Attempts and timeout 0: the library's defaults.
		struct sctp_initmsg initMsg
		{
		};

		// The stream counts offered at setup come from the constructor arguments. The counts
		// actually agreed arrive later with SCTP_COMM_UP and replace os.
		initMsg.sinit_num_ostreams = this->os;
		initMsg.sinit_max_instreams = this->mis;

		if (usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_INITMSG, &initMsg, sizeof(initMsg)) < 0)
		{
			FailConstruction("usrsctp_setsockopt(SCTP_INITMSG)");
		}

		sockaddr_conn address = sctpSocketAddress(this->id);

		if (usrsctp_bind(this->socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0)
		{
			FailConstruction("usrsctp_bind()");
		}

		// OnUsrSctpSentData() derives the buffered amount as this send buffer size minus the free
		// space the library reports.
		const int sndBuf = static_cast<int>(this->sctpSendBufferSize);

		if (usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof(sndBuf)) < 0)
		{
			FailConstruction("usrsctp_setsockopt(SO_SNDBUF)");
		}

		// Registered last, so a throw earlier never leaves DepUsrSCTP pointing at a half-built
		// object.
		DepUsrSCTP::RegisterSctpAssociation(this);
	}

	SctpAssociation::~SctpAssociation()
	{
		// Whatever the library still reports while closing finds no association.
		usrsctp_set_ulpinfo(this->socket, nullptr);
		// The remaining calls undo what the constructor set up, in reverse order.
		usrsctp_close(this->socket);
		usrsctp_deregister_address(sctpConnAddress(this->id));
		DepUsrSCTP::DeregisterSctpAssociation(this);
	}

	flatbuffers::Offset<FBS::SctpParameters::SctpParameters>
	SctpAssociation::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Sizes and the buffered amount are narrowed to 32 bits for the buffer.
		return FBS::SctpParameters::CreateSctpParameters(
			builder, Port, this->os, this->mis, static_cast<uint32_t>(this->maxSctpMessageSize),
			static_cast<uint32_t>(this->sctpSendBufferSize),
			static_cast<uint32_t>(this->sctpBufferedAmount), this->isDataChannel);
	}

	void SctpAssociation::TransportConnected()
	{
		this->isTransportConnected = true;

		MayConnect();
	}

	void SctpAssociation::ProcessSctpData(const uint8_t* data, size_t len)
	{
		// Connecting first: an INIT from the peer then meets a socket that is
		// itself connecting, and both sides end up in one association.
		this->sctpDataReceived = true;

		MayConnect();

		usrsctp_conninput(sctpConnAddress(this->id), data, len, 0);
	}

	SctpAssociation::SendResult SctpAssociation::SendSctpMessage(
		const RTC::SctpStreamParameters& parameters, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		// Callers must check the size first: a longer message fails the assertion rather than
		// being split.
		Assert(
			len <= this->maxSctpMessageSize,
			"given message exceeds max allowed message size [message size:%zu, max message size:%zu]",
			len, this->maxSctpMessageSize);

		struct sctp_sendv_spa spa
		{
		};

		// SCTP_EOR makes each call one complete message.
		spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
		spa.sendv_sndinfo.snd_sid = parameters.streamId;
		spa.sendv_sndinfo.snd_ppid = htonl(ppid);
		spa.sendv_sndinfo.snd_flags = SCTP_EOR;

		// Partial reliability is set only for unordered sends. A non-zero lifetime wins over a
		// retransmit limit. When both are 0, the unordered message gets no partial-reliability
		// policy.
		if (!parameters.ordered)
		{
			spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
			spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;

			if (parameters.maxPacketLifeTime != 0u)
			{
				spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
				spa.sendv_prinfo.pr_value = parameters.maxPacketLifeTime;
			}
			else if (parameters.maxRetransmits != 0u)
			{
				spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
				spa.sendv_prinfo.pr_value = parameters.maxRetransmits;
			}
			else
			{
				spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_NONE;
				spa.sendv_prinfo.pr_value = 0u;
			}
		}

		// Counted before the library reports the space it took; a failed send is
		// corrected by the next report.
		this->sctpBufferedAmount += len;
		this->listener->OnSctpAssociationBufferedAmount(
			this, static_cast<uint32_t>(this->sctpBufferedAmount));

		const ssize_t ret = usrsctp_sendv(
			this->socket, msg, len, nullptr, 0, &spa, static_cast<socklen_t>(sizeof(spa)), SCTP_SENDV_SPA,
			0);

		if (ret >= 0)
		{
			// onDone belongs to this method: on every path it is called once with (sent,
			// sendBufferFull) and then deleted.
			if (onDone)
			{
				(*onDone)(true, false);
				delete onDone;
			}

			return SendResult::SENT;
		}

		// errno is read at once, before logging can overwrite it.
		const int error = errno;
		const bool sendBufferFull = error == EAGAIN || error == EWOULDBLOCK;

		// A full buffer is not logged. The caller learns of it from SEND_BUFFER_FULL and from the
		// second argument of onDone.
		if (!sendBufferFull)
		{
			LogWarnTag(
				sctp, "error sending SCTP message [sid:%hu, ppid:%u, message size:%zu]: %s",
				parameters.streamId, ppid, len, std::strerror(error));
		}

		if (onDone)
		{
			(*onDone)(false, sendBufferFull);
			delete onDone;
		}

		return sendBufferFull ? SendResult::SEND_BUFFER_FULL : SendResult::FAILED;
	}

	void SctpAssociation::HandleDataProducer()
	{
		this->hasDataProducerOrConsumer = true;

		MayConnect();
	}

	void SctpAssociation::HandleDataConsumer(const RTC::SctpStreamParameters& parameters)
	{
		this->hasDataProducerOrConsumer = true;

		MayConnect();

		// Stream ids start at 0, so stream N needs at least N+1 outgoing streams. Example: with os
		// 16, a consumer on stream 16 asks for more streams, but one on stream 15 does not.
		if (this->os <= parameters.streamId)
		{
			AddOutgoingStreams(/*force*/ false);
		}
	}

	void SctpAssociation::DataProducerClosed(const RTC::SctpStreamParameters& parameters)
	{
		// A data channel is closed by resetting our outgoing side (RFC 8831
		// section 6.7); plain SCTP peers are told we no longer read the stream.
		ResetSctpStream(
			parameters.streamId,
			this->isDataChannel ? StreamDirection::OUTGOING : StreamDirection::INCOMING);
	}

	void SctpAssociation::DataConsumerClosed(const RTC::SctpStreamParameters& parameters)
	{
		// The outgoing side of the consumer's stream is reset, whether or not the association is a
		// data channel.
		ResetSctpStream(parameters.streamId, StreamDirection::OUTGOING);
	}

	void SctpAssociation::OnUsrSctpSendSctpData(void* buffer, size_t len)
	{
		// Hands a packet built by the library to the listener, which carries it over the
		// transport.
		this->listener->OnSctpAssociationSendData(this, static_cast<const uint8_t*>(buffer), len);
	}

	void SctpAssociation::OnUsrSctpReceiveSctpData(
		uint16_t streamId, uint16_t ssn, uint32_t ppid, int flags, const uint8_t* data, size_t len)
	{
		// DCEP messages are dropped here, before any reassembly state is touched.
		if (ppid == DcepPpid)
		{
			LogWarnTag(sctp, "ignoring SCTP data with ppid:50 (WebRTC DataChannel Control)");

			return;
		}

		const bool eor = (flags & MSG_EOR) != 0;

		if (this->discardingUntilEor)
		{
			// While discarding, further parts of the oversized message, with the same stream and
			// SSN, are dropped. Its last part ends the discarding.
			if (streamId == this->discardingStreamId && ssn == this->lastSsnReceived)
			{
				this->discardingUntilEor = !eor;

				return;
			}

			// The library moved on to another message: the rest of the oversized
			// one will not come.
			this->discardingUntilEor = false;
		}

		// All parts of one message share an SSN. A different SSN while data is still buffered
		// means the earlier message never finished, so its parts are dropped.
		if (this->messageBufferLen > 0u && ssn != this->lastSsnReceived)
		{
			LogWarnTag(
				sctp,
				"message chunk received with different SSN while buffer not empty, buffer discarded "
				"[ssn:%hu, last ssn received:%hu]",
				ssn, this->lastSsnReceived);

			this->messageBufferLen = 0u;
		}

		this->lastSsnReceived = ssn;

		// Example: with a maximum of 100 and 60 bytes buffered, a 50-byte part makes 110 > 100.
		// The 60 bytes are dropped, and unless this part ends the message, the rest is dropped
		// too.
		if (this->messageBufferLen + len > this->maxSctpMessageSize)
		{
			LogWarnTag(
				sctp,
				"ongoing received message exceeds max allowed message size [message size:%zu, max message "
				"size:%zu, eor:%u]",
				this->messageBufferLen + len, this->maxSctpMessageSize, eor ? 1u : 0u);

			// The whole message goes: what was buffered and what is still to come.
			this->messageBufferLen = 0u;
			this->discardingUntilEor = !eor;
			this->discardingStreamId = streamId;

			return;
		}

		// A message that arrives in one part is handed over from the library's buffer without a
		// copy.
		if (eor && this->messageBufferLen == 0u)
		{
			this->listener->OnSctpAssociationMessageReceived(this, streamId, data, len, ppid);

			return;
		}

		if (!this->messageBuffer)
		{
			// Allocated at the maximum size on the first message that comes in parts. The size
			// check above guarantees that the copy below fits.
			this->messageBuffer = std::make_unique<uint8_t[]>(this->maxSctpMessageSize);
		}

		std::memcpy(this->messageBuffer.get() + this->messageBufferLen, data, len);
		this->messageBufferLen += len;

		if (!eor)
		{
			return;
		}

		const size_t messageLen = this->messageBufferLen;

		// Emptied first: the listener may send, and so re-enter the library.
		this->messageBufferLen = 0u;

		this->listener->OnSctpAssociationMessageReceived(
			this, streamId, this->messageBuffer.get(), messageLen, ppid);
	}

	void SctpAssociation::OnUsrSctpReceiveSctpNotification(
		const union sctp_notification* notification, size_t len)
	{
		// A notification must hold at least a header and must state exactly the length delivered;
		// anything else is ignored.
		if (len < sizeof(notification->sn_header) || notification->sn_header.sn_length != len)
		{
			return;
		}

		// The type's fixed part must also be present before any of its fields are read.
		if (len < sctpNotificationFixedLength(notification->sn_header.sn_type))
		{
			return;
		}

		switch (notification->sn_header.sn_type)
		{
			case SCTP_ASSOC_CHANGE:
			{
				OnAssociationChange(notification, len);

				break;
			}

			case SCTP_SHUTDOWN_EVENT:
			{
				LogDebugTag(sctp, "remote SCTP association shutdown");

				// A shutdown from the peer closes the association at once.
				SetClosed();

				break;
			}

			case SCTP_REMOTE_ERROR:
			{
				LogWarnTag(
					sctp, "remote SCTP association error [type:0x%04x, data:%s]",
					notification->sn_remote_error.sre_error,
					sctpHexText(
						SctpRemoteErrorText, /*spaced*/ false, reinterpret_cast<const uint8_t*>(notification),
						len, sizeof(struct sctp_remote_error)));

				break;
			}

			case SCTP_ADAPTATION_INDICATION:
			{
				LogDebugTag(
					sctp, "SCTP adaptation indication [%x]",
					notification->sn_adaptation_event.sai_adaptation_ind);

				break;
			}

			case SCTP_ASSOC_RESET_EVENT:
			{
				LogDebugTag(sctp, "SCTP association reset event received");

				break;
			}

			case SCTP_STREAM_RESET_EVENT:
			{
				OnStreamReset(notification, len);

				break;
			}

			case SCTP_STREAM_CHANGE_EVENT:
			{
				OnStreamChange(notification);

				break;
			}

			case SCTP_SEND_FAILED_EVENT:
			{
				const auto& failed = notification->sn_send_failed_event;

				LogWarnTag(
					sctp, "SCTP message sent failure [streamId:%hu, ppid:%u, sent:%s, error:0x%08x, info:%s]",
					failed.ssfe_info.snd_sid, ntohl(failed.ssfe_info.snd_ppid),
					(failed.ssfe_flags & SCTP_DATA_SENT) != 0 ? "yes" : "no", failed.ssfe_error,
					sctpHexText(
						SctpSendFailedText, /*spaced*/ false, reinterpret_cast<const uint8_t*>(notification),
						len, sizeof(struct sctp_send_failed_event)));

				break;
			}

			default:
			{
				LogWarnTag(
					sctp, "unhandled SCTP event received [type:%hu]", notification->sn_header.sn_type);
			}
		}
	}

	void SctpAssociation::OnUsrSctpSentData(uint32_t free)
	{
		// The library may report a little more room than the size asked for.
		const size_t amount = this->sctpSendBufferSize > free ? this->sctpSendBufferSize - free : 0u;

		// Example: a send buffer of 1000 with 600 free gives 400 buffered. An unchanged amount is
		// not reported again.
		if (amount == this->sctpBufferedAmount)
		{
			return;
		}

		this->sctpBufferedAmount = amount;

		this->listener->OnSctpAssociationBufferedAmount(this, static_cast<uint32_t>(amount));
	}

	void SctpAssociation::FailConstruction(const char* call)
	{
		// errno is saved before usrsctp_close(), which may change it.
		const int error = errno;

		if (this->socket)
		{
			usrsctp_close(this->socket);
			this->socket = nullptr;
		}

		// Undoes only the address registration; registration with DepUsrSCTP comes after every
		// call of this.
		usrsctp_deregister_address(sctpConnAddress(this->id));

		ThrowError("%s failed: %s", call, std::strerror(error));
	}

	void SctpAssociation::MayConnect()
	{
		// Connects at most once, only from NEW, and only over a connected transport.
		if (this->state != SctpState::NEW || !this->isTransportConnected)
		{
			return;
		}

		// With no data producer or consumer and no SCTP data from the peer, there is nothing to
		// connect for yet.
		if (!this->hasDataProducerOrConsumer && !this->sctpDataReceived)
		{
			return;
		}

		try
		{
			// A failure moves straight to FAILED. CONNECTING and its listener call happen only
			// after Connect() returns.
			Connect();
		}
		catch (const QuorvelError& /*error*/)
		{
			// Logged when thrown.
			SetFailed();

			return;
		}

		this->state = SctpState::CONNECTING;
		this->listener->OnSctpAssociationConnecting(this);
	}

	void SctpAssociation::Connect()
	{
		LogDebugTag(sctp, "connecting SCTP");

		sockaddr_conn address = sctpSocketAddress(this->id);

		// On the non-blocking socket, EINPROGRESS is the normal result; SCTP_COMM_UP later reports
		// the finished handshake.
		if (
			usrsctp_connect(this->socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 &&
			errno != EINPROGRESS)
		{
			ThrowError("usrsctp_connect() failed: %s", std::strerror(errno));
		}

		struct sctp_paddrparams peerAddrParams
		{
		};

		std::memcpy(&peerAddrParams.spp_address, &address, sizeof(address));
		// Path MTU discovery is turned off, and the path MTU is fixed to PathMtu.
		peerAddrParams.spp_flags = SPP_PMTUD_DISABLE;
		peerAddrParams.spp_pathmtu = PathMtu;

		if (
			usrsctp_setsockopt(
				this->socket, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &peerAddrParams,
				sizeof(peerAddrParams)) < 0)
		{
			ThrowError("usrsctp_setsockopt(SCTP_PEER_ADDR_PARAMS) failed: %s", std::strerror(errno));
		}
	}

	void SctpAssociation::AddOutgoingStreams(bool force)
	{
		// At MaxStreams nothing more can be added.
		if (this->os == MaxStreams)
		{
			LogWarnTag(sctp, "cannot add more outgoing streams [OS:%hu]", this->os);

			return;
		}

		// Capped at MaxStreams. Example: when os is 5 below MaxStreams and StreamsIncrement is
		// larger, only those 5 streams are asked for.
		const auto additional = static_cast<uint16_t>(
			std::min<uint32_t>(StreamsIncrement, static_cast<uint32_t>(MaxStreams) - this->os));
		const auto next = static_cast<uint16_t>(this->os + additional);

		// Without force, a request for a stream count that was already asked for is dropped, so
		// several consumers beyond the limit send a single request.
		if (!force && next == this->desiredOs)
		{
			return;
		}

		this->desiredOs = next;

		// The target is kept, and AssociationUp() asks for it with force once the association is
		// connected.
		if (this->state != SctpState::CONNECTED)
		{
			LogDebugTag(sctp, "SCTP not connected, deferring OS increase");

			return;
		}

		LogDebugTag(sctp, "adding %hu outgoing streams", additional);

		struct sctp_add_streams addStreams
		{
		};

		addStreams.sas_assoc_id = 0;
		addStreams.sas_instrms = 0u;
		addStreams.sas_outstrms = additional;

		if (
			usrsctp_setsockopt(
				this->socket, IPPROTO_SCTP, SCTP_ADD_STREAMS, &addStreams, sizeof(addStreams)) < 0)
		{
			LogWarnTag(sctp, "usrsctp_setsockopt(SCTP_ADD_STREAMS) failed: %s", std::strerror(errno));
		}
	}

	void SctpAssociation::ResetSctpStream(uint16_t streamId, StreamDirection direction)
	{
		// An outgoing stream that was never opened has nothing to reset.
		if (direction == StreamDirection::OUTGOING && this->os <= streamId)
		{
			return;
		}

		struct sctp_assoc_value reconfig
		{
		};
		socklen_t reconfigLen = sizeof(reconfig);

		reconfig.assoc_id = 0;

		if (
			usrsctp_getsockopt(
				this->socket, IPPROTO_SCTP, SCTP_RECONFIG_SUPPORTED, &reconfig, &reconfigLen) < 0)
		{
			LogWarnTag(
				sctp, "could not retrieve whether stream reconfiguration has been negotiated: %s\n",
				std::strerror(errno));

			return;
		}

		// Resets need the reconfiguration extension to be agreed with the peer; without it the
		// stream is left as it is.
		if (reconfig.assoc_value != 1u)
		{
			LogDebugTag(sctp, "stream reconfiguration not negotiated");

			return;
		}

		// The request with a list of one stream.
		alignas(struct sctp_reset_streams)
			uint8_t request[sizeof(struct sctp_reset_streams) + sizeof(uint16_t)] {};
		// The request struct ends in a list of stream ids. This buffer holds the struct plus room
		// for one id, which is copied in right after it.
		auto* resetStreams = reinterpret_cast<struct sctp_reset_streams*>(request);

		resetStreams->srs_assoc_id = 0;
		// INCOMING asks the peer to reset the side it sends on; OUTGOING resets our own sending
		// side.
		resetStreams->srs_flags = direction == StreamDirection::INCOMING ? SCTP_STREAM_RESET_INCOMING
																																		 : SCTP_STREAM_RESET_OUTGOING;
		resetStreams->srs_number_streams = 1u;
		std::memcpy(request + sizeof(struct sctp_reset_streams), &streamId, sizeof(streamId));

		if (
			usrsctp_setsockopt(
				this->socket, IPPROTO_SCTP, SCTP_RESET_STREAMS, request,
				static_cast<socklen_t>(sizeof(request))) < 0)
		{
			LogWarnTag(sctp, "usrsctp_setsockopt(SCTP_RESET_STREAMS) failed: %s", std::strerror(errno));

			return;
		}

		LogDebugTag(sctp, "SCTP_RESET_STREAMS sent [streamId:%hu]", streamId);
	}

	void SctpAssociation::OnAssociationChange(const union sctp_notification* notification, size_t len)
	{
		const auto& change = notification->sn_assoc_change;
		const auto* bytes = reinterpret_cast<const uint8_t*>(notification);

		switch (change.sac_state)
		{
			// A restart reports new stream counts just as a first connection does, and both go
			// through AssociationUp().
			case SCTP_COMM_UP:
			{
				LogDebugTag(
					sctp, "SCTP association connected, streams [out:%hu, in:%hu]",
					change.sac_outbound_streams, change.sac_inbound_streams);

				AssociationUp(change.sac_outbound_streams);

				break;
			}

			case SCTP_RESTART:
			{
				LogDebugTag(
					sctp, "SCTP remote association restarted, streams [out:%hu, int:%hu]",
					change.sac_outbound_streams, change.sac_inbound_streams);

				AssociationUp(change.sac_outbound_streams);

				break;
			}

			case SCTP_COMM_LOST:
			{
				LogDebugTag(
					sctp, "SCTP communication lost [info:%s]",
					sctpHexText(
						SctpAssocChangeText, /*spaced*/ true, bytes, len, sizeof(struct sctp_assoc_change)));

				SetClosed();

				break;
			}

			case SCTP_SHUTDOWN_COMP:
			{
				LogDebugTag(sctp, "SCTP association gracefully closed");

				SetClosed();

				break;
			}

			case SCTP_CANT_STR_ASSOC:
			{
				LogWarnTag(
					sctp, "SCTP setup failed: %s",
					sctpHexText(
						SctpAssocChangeText, /*spaced*/ true, bytes, len, sizeof(struct sctp_assoc_change)));

				SetFailed();

				break;
			}

			// Other state changes are ignored.
			default:;
		}
	}

	void SctpAssociation::OnStreamReset(const union sctp_notification* notification, size_t len)
	{
		const auto& reset = notification->sn_strreset_event;
		constexpr size_t FixedLen { sizeof(struct sctp_stream_reset_event) };
		// The stream ids follow the fixed part as 16-bit values. A notification with only the
		// fixed part lists none.
		const size_t numStreams = len > FixedLen ? (len - FixedLen) / sizeof(uint16_t) : 0u;
		const bool incoming = (reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0;
		const bool outgoing = (reset.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN) != 0;
		const auto* list = reinterpret_cast<const uint8_t*>(notification) + FixedLen;
		const auto streamIdAt = [list](size_t i)
		{
			uint16_t streamId;

			// Copied out because the list need not be aligned for uint16_t.
			std::memcpy(&streamId, list + i * sizeof(uint16_t), sizeof(streamId));

			return streamId;
		};

		// The id list is built only when SCTP debug logging is on, and at most five ids are shown.
		if (sctpDebugEnabled())
		{
			std::string streamIds;

			for (size_t i { 0u }; i < std::min<size_t>(numStreams, 5u); ++i)
			{
				streamIds.append(i == 0u ? "" : ",").append(std::to_string(streamIdAt(i)));
			}

			if (numStreams > 5u)
			{
				streamIds.append("...");
			}

			LogDebugTag(
				sctp, "SCTP stream reset event [flags:%x, i|o:%s|%s, num streams:%hu, stream ids:%s]",
				reset.strreset_flags, incoming ? "true" : "false", outgoing ? "true" : "false",
				static_cast<uint16_t>(numStreams), streamIds.c_str());
		}

		// The peer closed its side of data channels: close ours (RFC 8831
		// section 6.7).
		if (!incoming || outgoing || !this->isDataChannel)
		{
			return;
		}

		// Every stream in the peer's incoming-only reset gets our outgoing side reset too.
		for (size_t i { 0u }; i < numStreams; ++i)
		{
			ResetSctpStream(streamIdAt(i), StreamDirection::OUTGOING);
		}
	}

	void SctpAssociation::OnStreamChange(const union sctp_notification* notification)
	{
		const auto& change = notification->sn_strchange_event;
		const uint16_t flags = change.strchange_flags;

		// Flags of 0 mean the change took effect. A denied or failed change keeps the previous
		// count. Any other flags also take the new count.
		if (flags == 0u)
		{
			LogDebugTag(
				sctp, "SCTP stream changed, streams [out:%hu, in:%hu, flags:%x]", change.strchange_outstrms,
				change.strchange_instrms, flags);

			this->os = change.strchange_outstrms;
		}
		else if ((flags & SCTP_STREAM_CHANGE_DENIED) != 0)
		{
			LogWarnTag(
				sctp, "SCTP stream change denied, streams [out:%hu, in:%hu, flags:%x]",
				change.strchange_outstrms, change.strchange_instrms, flags);
		}
		else if ((flags & SCTP_STREAM_CHANGE_FAILED) != 0)
		{
			LogWarnTag(
				sctp, "SCTP stream change failed, streams [out:%hu, in:%hu, flags:%x]",
				change.strchange_outstrms, change.strchange_instrms, flags);
		}
		else
		{
			this->os = change.strchange_outstrms;
		}
	}

	void SctpAssociation::AssociationUp(uint16_t outboundStreams)
	{
		this->os = outboundStreams;

		// A restart while already connected only asks again for pending streams, so the listener
		// hears of the connection only once.
		if (this->state == SctpState::CONNECTED)
		{
			if (this->desiredOs > this->os)
			{
				AddOutgoingStreams(/*force*/ true);
			}

			return;
		}

		this->state = SctpState::CONNECTED;

		// Streams that data consumers asked for before the association was up
		// are asked for now that the request can be sent.
		if (this->desiredOs > this->os)
		{
			AddOutgoingStreams(/*force*/ true);
		}

		this->listener->OnSctpAssociationConnected(this);
	}

	void SctpAssociation::SetFailed()
	{
		// FAILED notifies the listener once, however often it is reached.
		if (this->state == SctpState::FAILED)
		{
			return;
		}

		this->state = SctpState::FAILED;
		this->listener->OnSctpAssociationFailed(this);
	}

	void SctpAssociation::SetClosed()
	{
		// CLOSED notifies the listener once, however often it is reached.
		if (this->state == SctpState::CLOSED)
		{
			return;
		}

		this->state = SctpState::CLOSED;
		this->listener->OnSctpAssociationClosed(this);
	}
} // namespace RTC
