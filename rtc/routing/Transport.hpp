#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/congestion/TransportCongestionControlClient.hpp"
#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "rtc/routing/Consumer.hpp"
#include "rtc/routing/DataConsumer.hpp"
#include "rtc/routing/DataProducer.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/routing/RtpListener.hpp"
#include "rtc/routing/SctpListener.hpp"
#include "rtc/rtp/HeaderExtensionIds.hpp"
#include "rtc/rtp/RateCalculator.hpp"
#include "rtc/rtp/RtpDataCounter.hpp"
#include "rtc/transports/SctpAssociation.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	namespace RTCP
	{
		class Packet;
		class CompoundPacket;
		class SenderReportPacket;
		class ExtendedReportPacket;
	} // namespace RTCP

	// What every transport of a router does above its network path: it owns
	// the producers, consumers, data producers and data consumers made on it,
	// reports them to its router, answers the requests that do not depend on
	// the network, and keeps the traffic counters. A concrete transport adds
	// how bytes arrive and leave.
	class Transport : public RTC::Producer::Listener,
										public RTC::Consumer::Listener,
										public RTC::DataProducer::Listener,
										public RTC::DataConsumer::Listener,
										public RTC::SctpAssociation::Listener,
										public Channel::ChannelSocket::RequestHandler,
										public Channel::ChannelSocket::NotificationHandler,
										public TimerHandle::Listener,
										public RTC::TransportCongestionControlClient::Listener,
										public RTC::TransportCongestionControlServer::Listener
	{
	public:
		// How a transport reports to its router.
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// May throw QuorvelError; the transport then undoes the producer.
			virtual void OnTransportNewProducer(Transport* transport, RTC::Producer* producer) = 0;
			// The producer is deleted right after.
			virtual void OnTransportProducerClosed(Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerPaused(Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerResumed(Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerNewRtpStream(
				Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
				uint32_t mappedSsrc) = 0;
			virtual void OnTransportProducerRtpStreamScore(
				Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
				uint8_t score, uint8_t previousScore) = 0;
			virtual void OnTransportProducerRtcpSenderReport(
				Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
				bool first) = 0;
			// The packet stays owned by the caller.
			virtual void OnTransportProducerRtpPacketReceived(
				Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual void OnTransportNeedWorstRemoteFractionLost(
				Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc,
				uint8_t& worstRemoteFractionLost) = 0;
			// May throw QuorvelError (producer not found); the transport then
			// deletes the consumer.
			virtual void OnTransportNewConsumer(
				Transport* transport, RTC::Consumer* consumer, const std::string& producerId) = 0;
			virtual void OnTransportConsumerClosed(Transport* transport, RTC::Consumer* consumer) = 0;
			virtual void
			OnTransportConsumerProducerClosed(Transport* transport, RTC::Consumer* consumer) = 0;
			virtual void
			OnTransportDataProducerPaused(Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void
			OnTransportDataProducerResumed(Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportConsumerKeyFrameRequested(
				Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) = 0;
			// May throw QuorvelError; the transport then undoes the data producer.
			virtual void
			OnTransportNewDataProducer(Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void
			OnTransportDataProducerClosed(Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerMessageReceived(
				Transport* transport, RTC::DataProducer* dataProducer, const uint8_t* msg, size_t len,
				uint32_t ppid, std::vector<uint16_t>& subchannels,
				std::optional<uint16_t> requiredSubchannel) = 0;
			// May throw QuorvelError (data producer not found); the transport then
			// deletes the data consumer.
			virtual void OnTransportNewDataConsumer(
				Transport* transport, RTC::DataConsumer* dataConsumer, std::string& dataProducerId) = 0;
			virtual void
			OnTransportDataConsumerClosed(Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			virtual void OnTransportDataConsumerDataProducerClosed(
				Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			// The router closes and deletes the transport inside this call.
			virtual void OnTransportListenServerClosed(Transport* transport) = 0;
		};

	public:
		struct SocketFlags
		{
			// Without dual-stack; ignored for IPv4 addresses.
			bool ipv6Only { false };
			// Several UDP sockets on one address and port; ignored for TCP.
			bool udpReusePort { false };
		};

		// Where one listening socket is bound and what peers are told.
		struct ListenInfo
		{
			// Throws QuorvelTypeError when the ip is not an IP or the port range or
			// flags table is missing. The protocol is the reader's to check.
			static ListenInfo FromFbs(const FBS::Transport::ListenInfo* info);

			// Normalized.
			std::string ip;
			// Empty when none.
			std::string announcedAddress;
			// 0 for none.
			uint16_t port { 0u };
			struct
			{
				uint16_t min { 0u };
				uint16_t max { 0u };
			} portRange;
			SocketFlags flags;
			// 0 leaves the system's value.
			uint32_t sendBufferSize { 0u };
			uint32_t recvBufferSize { 0u };
		};

	public:
		// The largest data message unless the options give another.
		static constexpr size_t DefaultMaxMessageSize { 262144u };
		// The smallest non-zero outgoing bitrate limit, bps.
		static constexpr uint32_t MinOutgoingBitrateLimit { 30000u };
		// The largest SCTP send buffer.
		static constexpr size_t MaxSctpSendBufferSize { 268435456u };
		// The SSRC of the congestion-control client's probation packets; RTCP
		// about it is ignored.
		static constexpr uint32_t ProbationSsrc { 1234u };
		// The first periodic RTCP goes out this long after connecting.
		static constexpr uint64_t FirstRtcpIntervalMs { 500u };

	public:
		// Throws QuorvelTypeError for options it cannot honour. Registers
		// nothing: the concrete transport registers the id once it is built.
		Transport(
			RTC::Shared* services, const std::string& transportId, Listener* owner,
			const FBS::Transport::Options* options);
		Transport(const Transport&) = delete;
		Transport& operator=(const Transport&) = delete;
		// Deletes everything it owns without telling anyone: a router that closes
		// a transport runs CloseProducersAndConsumers first.
		~Transport() override;

	public:
		// Reports every producer, consumer, data producer and data consumer to
		// the router, in that order, and deletes it.
		void CloseProducersAndConsumers();
		flatbuffers::Offset<FBS::Transport::Dump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Transport::Stats>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		// The network path of the concrete transport.
	protected:
		virtual bool IsConnected() const = 0;
		// `onDone`, when given, now belongs to the concrete transport, which calls
		// it once (true when the packet left) and frees it. `consumer` is null for
		// probation packets.
		virtual void SendRtpPacket(
			RTC::Consumer* consumer, RTC::RTP::Packet* packet,
			const std::function<void(bool)>* onDone = nullptr) = 0;
		// The packet is serialized already.
		virtual void SendRtcpPacket(RTC::RTCP::Packet* packet) = 0;
		virtual void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) = 0;
		// `onDone` (sent, SCTP send buffer full) as for SendRtpPacket.
		virtual void SendMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone = nullptr) = 0;
		virtual void SendSctpData(const uint8_t* data, size_t len) = 0;
		// Lets the concrete transport drop state kept for the SSRC.
		virtual void RecvStreamClosed(uint32_t ssrc) = 0;
		virtual void SendStreamClosed(uint32_t ssrc) = 0;
		// Calls and frees an `onDone` given to SendRtpPacket when the packet
		// cannot leave.
		static void ReportNotSent(const std::function<void(bool)>* onDone);

	protected:
		// First thing in the concrete transport's destructor.
		void Destroying() { this->destroying = true; }
		// The listening server this transport depends on is going away: the
		// router closes and deletes this transport inside the call.
		void ListenServerClosed() { this->listener->OnTransportListenServerClosed(this); }
		// Takes the packet and deletes it before returning.
		void ReceiveRtpPacket(RTC::RTP::Packet* packet);
		// Takes the first packet of a parsed compound, handles each packet of the
		// list and frees it.
		void ReceiveRtcpPacket(RTC::RTCP::Packet* packet);
		// One SCTP packet received by the concrete transport.
		void ReceiveSctpData(const uint8_t* data, size_t len);
		// What SendMessage of a transport with SCTP does: the message goes out
		// on the data consumer's stream, and `onDone` as for SendMessage.
		void SendSctpMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone);
		// The network path became usable or unusable: consumers are told and the
		// periodic RTCP starts or stops.
		void Connected();
		void Disconnected();
		RTC::Consumer* GetConsumerByMediaSsrc(uint32_t ssrc) const;
		RTC::Consumer* GetConsumerByRtxSsrc(uint32_t ssrc) const;
		// Builds and sends the periodic compound RTCP of every consumer and
		// producer.
		void SendRtcp(uint64_t nowMs);
		TimerHandle* GetRtcpTimer() const { return this->rtcpTimer.get(); }

		// RTC::Producer::Listener.
	public:
		void OnProducerReceiveData(RTC::Producer* producer, size_t len) override;
		void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerPaused(RTC::Producer* producer) override;
		void OnProducerResumed(RTC::Producer* producer) override;
		void OnProducerNewRtpStream(
			RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void OnProducerRtpStreamScore(
			RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score,
			uint8_t previousScore) override;
		void OnProducerRtcpSenderReport(
			RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerSendRtcpPacket(RTC::Producer* producer, RTC::RTCP::Packet* packet) override;
		void OnProducerNeedWorstRemoteFractionLost(
			RTC::Producer* producer, uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost) override;

		// RTC::Consumer::Listener.
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void OnConsumerNeedBitrateChange(RTC::Consumer* consumer) override;
		void OnConsumerNeedZeroBitrate(RTC::Consumer* consumer) override;
		void OnConsumerProducerClosed(RTC::Consumer* consumer) override;

		// RTC::DataProducer::Listener.
	public:
		void OnDataProducerReceiveData(RTC::DataProducer* dataProducer, size_t len) override;
		void OnDataProducerMessageReceived(
			RTC::DataProducer* dataProducer, const uint8_t* msg, size_t len, uint32_t ppid,
			std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel) override;
		void OnDataProducerPaused(RTC::DataProducer* dataProducer) override;
		void OnDataProducerResumed(RTC::DataProducer* dataProducer) override;

		// RTC::DataConsumer::Listener.
	public:
		void OnDataConsumerSendMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone) override;
		void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) override;

		// RTC::SctpAssociation::Listener.
	public:
		void OnSctpAssociationConnecting(RTC::SctpAssociation* sctpAssociation) override;
		void OnSctpAssociationConnected(RTC::SctpAssociation* sctpAssociation) override;
		void OnSctpAssociationFailed(RTC::SctpAssociation* sctpAssociation) override;
		void OnSctpAssociationClosed(RTC::SctpAssociation* sctpAssociation) override;
		void OnSctpAssociationSendData(
			RTC::SctpAssociation* sctpAssociation, const uint8_t* data, size_t len) override;
		void OnSctpAssociationMessageReceived(
			RTC::SctpAssociation* sctpAssociation, uint16_t streamId, const uint8_t* msg, size_t len,
			uint32_t ppid) override;
		void OnSctpAssociationBufferedAmount(
			RTC::SctpAssociation* sctpAssociation, uint32_t bufferedAmount) override;

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

		// RTC::TransportCongestionControlClient::Listener.
	public:
		void OnTransportCongestionControlClientBitrates(
			RTC::TransportCongestionControlClient* tccClient,
			RTC::TransportCongestionControlClient::Bitrates& bitrates) override;
		void OnTransportCongestionControlClientSendRtpPacket(
			RTC::TransportCongestionControlClient* tccClient, RTC::RTP::Packet* packet,
			const webrtc::PacedPacketInfo& pacingInfo) override;

		// RTC::TransportCongestionControlServer::Listener.
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
			RTC::TransportCongestionControlServer* tccServer, RTC::RTCP::Packet* packet) override;

	private:
		RTC::Producer* GetProducerById(const std::string& producerId) const;
		RTC::Consumer* GetConsumerById(const std::string& consumerId) const;
		RTC::DataProducer* GetDataProducerById(const std::string& dataProducerId) const;
		RTC::DataConsumer* GetDataConsumerById(const std::string& dataConsumerId) const;
		void Produce(Channel::ChannelRequest* request);
		void ProduceData(Channel::ChannelRequest* request);
		void ConsumeData(Channel::ChannelRequest* request);
		void CheckNoDataProducer(const std::string& dataProducerId) const;
		void CheckNoDataConsumer(const std::string& dataConsumerId) const;
		void CloseProducer(const std::string& producerId);
		// The sender reports and DLRR blocks of received RTCP go to the producers
		// of their SSRCs.
		void ReceiveRtcpSenderReports(const RTC::RTCP::SenderReportPacket* packet);
		void ReceiveRtcpExtendedReport(RTC::RTCP::ExtendedReportPacket* packet);
		void CloseConsumer(const std::string& consumerId);
		void Consume(Channel::ChannelRequest* request);
		void HandleRtcpPacket(RTC::RTCP::Packet* packet);
		void HandleReceiverReportPacket(RTC::RTCP::Packet* packet);
		void HandleFeedbackRtpPacket(RTC::RTCP::Packet* packet);
		void HandleFeedbackPsPacket(RTC::RTCP::Packet* packet);
		void HandleExtendedReportPacket(RTC::RTCP::Packet* packet);
		void CloseDataProducer(const std::string& dataProducerId);
		void CloseDataConsumer(const std::string& dataConsumerId);
		// Removes the consumer's SSRCs from the SSRC maps, media first.
		void ForgetConsumerSsrcs(RTC::Consumer* consumer);
		void SetMaxIncomingBitrate(Channel::ChannelRequest* request);
		void SetMaxOutgoingBitrate(Channel::ChannelRequest* request);
		void SetMinOutgoingBitrate(Channel::ChannelRequest* request);
		void EnableTraceEvent(Channel::ChannelRequest* request);
		void EmitSctpState(RTC::SctpAssociation::SctpState state);
		// Resets the stream of a closed data consumer of type sctp.
		void SctpDataConsumerClosed(RTC::DataConsumer* dataConsumer);
		// The first producer or video consumer that negotiates transport-cc or
		// REMB makes the congestion-control server or client.
		void MayCreateTccServer(const RTC::Producer* producer);
		void MayCreateTccClient(RTC::Consumer* consumer);
		void ComputeOutgoingDesiredBitrate(bool force = false);
		void DistributeAvailableOutgoingBitrate();
		// Stamps the next transport-wide sequence number when the client runs
		// transport-cc and the packet carries the extension, and sends it.
		void SendRtpPacketWithTcc(
			RTC::Consumer* consumer, RTC::RTP::Packet* packet, uint64_t nowMs,
			const webrtc::PacedPacketInfo* pacingInfo);
		void EmitProbationTrace(uint64_t nowMs);
		void EmitBweTrace(const RTC::TransportCongestionControlClient::Bitrates& bitrates);

	public:
		const std::string id;

	protected:
		RTC::Shared* shared { nullptr };
		size_t maxMessageSize { DefaultMaxMessageSize };
		// Null unless the options enable SCTP.
		RTC::SctpAssociation* sctpAssociation { nullptr }; // owned
		// Every byte received and sent, counted by the concrete transport (and
		// the messages given over the channel, counted here).
		RTC::RateCalculator recvTransmission { 1000u };
		RTC::RateCalculator sendTransmission { 1000u };

	private:
		Listener* listener { nullptr };
		// Owned.
		absl::flat_hash_map<std::string, RTC::Producer*> mapProducers;
		absl::flat_hash_map<std::string, RTC::Consumer*> mapConsumers;
		absl::flat_hash_map<std::string, RTC::DataProducer*> mapDataProducers;
		absl::flat_hash_map<std::string, RTC::DataConsumer*> mapDataConsumers;
		// Not owning.
		absl::flat_hash_map<uint32_t, RTC::Consumer*> mapSsrcConsumer;
		absl::flat_hash_map<uint32_t, RTC::Consumer*> mapRtxSsrcConsumer;
		// The periodic RTCP; runs only while connected.
		std::unique_ptr<TimerHandle> rtcpTimer;
		// Made by the congestion-control rules; send callbacks hold only weak
		// references to the client.
		std::shared_ptr<RTC::TransportCongestionControlClient> tccClient;
		std::shared_ptr<RTC::TransportCongestionControlServer> tccServer;
		bool direct { false };
		bool destroying { false };
		RTC::RTP::HeaderExtensionIds recvRtpHeaderExtensionIds;
		RTC::RtpListener rtpListener;
		// The data producers of type sctp.
		RTC::SctpListener sctpListener;
		// Padding-only packets count too.
		RTC::RtpDataCounter recvRtpTransmission { false, 2500u };
		RTC::RtpDataCounter sendRtpTransmission { false, 2500u };
		RTC::RtpDataCounter recvRtxTransmission { false, 1000u };
		RTC::RtpDataCounter sendRtxTransmission { false, 1000u };
		RTC::RtpDataCounter sendProbationTransmission { false, 100u };
		uint32_t initialAvailableOutgoingBitrate { 600000u };
		// The last transport-wide sequence number stamped; the first is 1.
		uint16_t transportWideCcSeq { 0u };
		// 0: no limit.
		uint32_t maxIncomingBitrate { 0u };
		uint32_t maxOutgoingBitrate { 0u };
		uint32_t minOutgoingBitrate { 0u };
		struct TraceEventTypes
		{
			bool probation { false };
			bool bwe { false };
		} traceEventTypes;
	};
} // namespace RTC
