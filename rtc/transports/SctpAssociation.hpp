#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <flatbuffers/flatbuffers.h>

#include "FBS/sctpParameters_generated.h"

#include "rtc/rtp/SctpStreamParameters.hpp"
#include "worker/utils/BigEndian.hpp"

struct socket;
union sctp_notification;

namespace RTC
{
	// The SCTP endpoint of one transport, over usrsctp: one AF_CONN stream
	// socket whose address is the association's id. It never touches the
	// network: the transport hands it every received SCTP packet and sends
	// every packet it produces; complete messages, state changes and the amount
	// of queued outgoing data go up through the listener.
	//
	// The worker always initiates, once the transport is connected and either
	// a data producer or consumer exists or the peer has sent SCTP data.
	class SctpAssociation
	{
	public:
		enum class SctpState : uint8_t
		{
			NEW = 1,
			CONNECTING,
			CONNECTED,
			FAILED,
			CLOSED
		};

		enum class StreamDirection : uint8_t
		{
			INCOMING = 1,
			OUTGOING
		};

		// What became of a message handed to SendSctpMessage.
		enum class SendResult : uint8_t
		{
			SENT,
			FAILED,
			SEND_BUFFER_FULL
		};

		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnSctpAssociationConnecting(SctpAssociation* sctpAssociation) = 0;
			virtual void OnSctpAssociationConnected(SctpAssociation* sctpAssociation) = 0;
			virtual void OnSctpAssociationFailed(SctpAssociation* sctpAssociation) = 0;
			virtual void OnSctpAssociationClosed(SctpAssociation* sctpAssociation) = 0;
			// An SCTP packet to put on the wire now.
			virtual void OnSctpAssociationSendData(
				SctpAssociation* sctpAssociation, const uint8_t* data, size_t len) = 0;
			// A complete message.
			virtual void OnSctpAssociationMessageReceived(
				SctpAssociation* sctpAssociation, uint16_t streamId, const uint8_t* msg, size_t len,
				uint32_t ppid) = 0;
			virtual void OnSctpAssociationBufferedAmount(
				SctpAssociation* sctpAssociation, uint32_t bufferedAmount) = 0;
		};

	public:
		// Both ends use this port, the data channels' default SCTP port.
		static constexpr uint16_t Port { 5000u };

		// Demultiplexing test for SCTP carried over plain UDP: a common header
		// with our port on both ends.
		static bool IsSctp(const uint8_t* data, size_t length)
		{
			return length >= 12u && Utils::BigEndian::Read16(data, 0) == Port &&
						 Utils::BigEndian::Read16(data, 2) == Port;
		}
		// AF_CONN has no path to discover an MTU on: a fixed one that leaves room
		// for the DTLS, UDP and IP headers below SCTP on any path.
		static constexpr uint32_t PathMtu { 1188u };
		// The library reports free send space once at least this much is free.
		static constexpr uint32_t SendSpaceThreshold { 256u };
		// Outgoing streams asked for at a time.
		static constexpr uint16_t StreamsIncrement { 32u };
		static constexpr uint16_t MaxStreams { 65535u };
		// The WebRTC data channel establishment protocol (RFC 8832), not carried here.
		static constexpr uint32_t DcepPpid { 50u };

	public:
		// Throws QuorvelError when the library refuses the socket or an option.
		SctpAssociation(
			Listener* owner, uint16_t outgoingStreams, uint16_t incomingStreams, size_t maxMessageSize,
			size_t sendBufferSize, bool dataChannel);
		SctpAssociation(const SctpAssociation&) = delete;
		SctpAssociation& operator=(const SctpAssociation&) = delete;
		~SctpAssociation();

	public:
		uint64_t GetId() const { return this->id; }
		SctpState GetState() const { return this->state; }
		size_t GetSctpBufferedAmount() const { return this->sctpBufferedAmount; }
		uint16_t GetOutgoingStreams() const { return this->os; }
		flatbuffers::Offset<FBS::SctpParameters::SctpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		void TransportConnected();
		void TransportDisconnected() { this->isTransportConnected = false; }
		// One SCTP packet received by the transport.
		void ProcessSctpData(const uint8_t* data, size_t len);
		// `len` must not exceed the maximum message size (callers check it).
		// `onDone` (sent, send buffer full), when given, now belongs to the
		// association, which calls it once before returning and frees it.
		SendResult SendSctpMessage(
			const RTC::SctpStreamParameters& parameters, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone = nullptr);
		void HandleDataProducer();
		void HandleDataConsumer(const RTC::SctpStreamParameters& parameters);
		void DataProducerClosed(const RTC::SctpStreamParameters& parameters);
		void DataConsumerClosed(const RTC::SctpStreamParameters& parameters);

		// Entries of the library's callbacks.
	public:
		// One SCTP packet the library wants sent.
		void OnUsrSctpSendSctpData(void* buffer, size_t len);
		void OnUsrSctpReceiveSctpData(
			uint16_t streamId, uint16_t ssn, uint32_t ppid, int flags, const uint8_t* data, size_t len);
		void OnUsrSctpReceiveSctpNotification(const union sctp_notification* notification, size_t len);
		// `free`: free space in the socket's send buffer.
		void OnUsrSctpSentData(uint32_t free);

	private:
		// Closes the socket made so far, forgets the address and throws.
		[[noreturn]] void FailConstruction(const char* what);
		void MayConnect();
		void Connect();
		void AddOutgoingStreams(bool force);
		void ResetSctpStream(uint16_t streamId, StreamDirection direction);
		void OnAssociationChange(const union sctp_notification* notification, size_t len);
		void OnStreamReset(const union sctp_notification* notification, size_t len);
		void OnStreamChange(const union sctp_notification* notification);
		void AssociationUp(uint16_t outboundStreams);
		void SetFailed();
		void SetClosed();

	private:
		const uint64_t id;
		Listener* listener { nullptr };
		uint16_t os { 1024u };
		uint16_t mis { 1024u };
		size_t maxSctpMessageSize { 262144u };
		size_t sctpSendBufferSize { 262144u };
		size_t sctpBufferedAmount { 0u };
		bool isDataChannel { false };
		// Reassembly of messages the library hands over in parts; made at the
		// first such message, at the maximum message size.
		std::unique_ptr<uint8_t[]> messageBuffer;
		SctpState state { SctpState::NEW };
		struct socket* socket { nullptr };
		// Outgoing stream count last asked for; 0 when none.
		uint16_t desiredOs { 0u };
		size_t messageBufferLen { 0u };
		bool isTransportConnected { false };
		bool hasDataProducerOrConsumer { false };
		bool sctpDataReceived { false };
		uint16_t lastSsnReceived { 0u };
		// A message grew past the maximum size: the rest of it, up to its end of
		// record, is dropped, so that no truncated tail is taken for a message.
		bool discardingUntilEor { false };
		uint16_t discardingStreamId { 0u };
	};
} // namespace RTC
