#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/consumer_generated.h"
#include "FBS/transport_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/Media.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtp/HeaderExtensionIds.hpp"
#include "rtc/rtp/RtpEncodingParameters.hpp"
#include "rtc/rtp/RtpParameters.hpp"
#include "rtc/rtp/RtpStreamSend.hpp"
#include "rtc/rtp/SeqManager.hpp"
#include "rtc/rtp/SharedPacket.hpp"

namespace RTC
{
	namespace RTP
	{
		class Packet;
		class RtpStreamRecv;
	} // namespace RTP

	namespace RTCP
	{
		class CompoundPacket;
		class ReceiverReport;
		class ReceiverReferenceTime;
	} // namespace RTCP

	namespace ConsumerTypes
	{
		// A spatial and temporal layer pair; -1: none.
		struct VideoLayers
		{
			int16_t spatial { -1 };
			int16_t temporal { -1 };

			bool operator==(const VideoLayers& other) const = default;
		};
	} // namespace ConsumerTypes

	// One outbound media track: forwards the RTP of one producer to the endpoint
	// of the transport that owns it. The base holds what every kind shares (the
	// parameters it sends with, the pause rules, the requests, events and trace
	// events, and the single-stream procedures of the simple, simulcast and SVC
	// consumers); each kind decides which packets go out and how.
	class Consumer : public Channel::ChannelSocket::RequestHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The consumer restores the packet right after the call.
			virtual void OnConsumerSendRtpPacket(Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerRetransmitRtpPacket(Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerKeyFrameRequested(Consumer* consumer, uint32_t mappedSsrc) = 0;
			virtual void OnConsumerNeedBitrateChange(Consumer* consumer) = 0;
			virtual void OnConsumerNeedZeroBitrate(Consumer* consumer) = 0;
			// The transport removes and deletes the consumer inside this call.
			virtual void OnConsumerProducerClosed(Consumer* consumer) = 0;
		};

		struct TraceEventTypes
		{
			bool rtp { false };
			bool keyframe { false };
			bool nack { false };
			bool pli { false };
			bool fir { false };
		};

		// Packets held back while waiting for a key frame, by their sequence
		// number as received, in wrap-around order.
		using TargetLayerRetransmissionBuffer =
			std::map<uint16_t, RTC::RTP::SharedPacket, RTC::SeqManager<uint16_t>::SeqLowerThan>;

	public:
		// An RTCP interval passes when (now - last report) x 1.15 reaches it.
		static constexpr uint16_t MaxAudioRtcpIntervalMs { 5000u };
		static constexpr uint16_t MaxVideoRtcpIntervalMs { 1000u };
		static constexpr float RtcpIntervalFactor { 1.15f };
		// The first output sequence number is drawn in this range.
		static constexpr uint16_t MinInitialSeq { 1000u };
		static constexpr uint16_t MaxInitialSeq { 32767u };

	public:
		// Throws QuorvelTypeError for a request it cannot honour. Registers
		// nothing: the concrete consumer registers the id once it is built.
		Consumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
			Listener* owner, const FBS::Transport::ConsumeRequest* data,
			RTC::RtpParameters::Type kindType);
		Consumer(const Consumer&) = delete;
		Consumer& operator=(const Consumer&) = delete;
		~Consumer() override = default;

	public:
		flatbuffers::Offset<FBS::Consumer::BaseConsumerDump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		virtual flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) = 0;
		// Empty offset in the base.
		virtual flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& /*builder*/) const
		{
			return {};
		}
		virtual ConsumerTypes::VideoLayers GetPreferredLayers() const { return {}; }
		// Connected, paused by neither side and its producer alive; each kind
		// adds conditions on the producer's streams.
		virtual bool IsActive() const
		{
			return this->transportConnected && !this->paused && !this->producerPaused &&
						 !this->producerClosed;
		}

		RTC::Media::Kind GetKind() const { return this->kind; }
		RTC::RtpParameters::Type GetType() const { return this->type; }
		// What the consumer sends.
		const RTC::RtpParameters& GetRtpParameters() const { return this->rtpParameters; }
		const std::vector<RTC::RtpEncodingParameters>& GetConsumableRtpEncodings() const
		{
			return this->consumableRtpEncodings;
		}
		const RTC::RTP::HeaderExtensionIds& GetHeaderExtensionIds() const
		{
			return this->headerExtensionIds;
		}
		// The SSRC of every encoding, in order.
		const std::vector<uint32_t>& GetMediaSsrcs() const { return this->mediaSsrcs; }
		// The RTX SSRC of every encoding that has one, in order.
		const std::vector<uint32_t>& GetRtxSsrcs() const { return this->rtxSsrcs; }
		bool IsPaused() const { return this->paused; }
		bool IsProducerPaused() const { return this->producerPaused; }
		uint8_t GetPriority() const { return this->priority; }
		void SetExternallyManagedBitrate() { this->externallyManagedBitrate = true; }

		// From the transport.
		void TransportConnected();
		void TransportDisconnected();

		// From the router.
		void ProducerPaused();
		void ProducerResumed();
		// Emits the producer-closed event and reports to the transport, which
		// deletes the consumer inside that call.
		void ProducerClosed();
		void ProducerRtpStreamScores(const std::vector<uint8_t>* scores)
		{
			this->producerRtpStreamScores = scores;
		}
		virtual void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) = 0;
		virtual void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;

		// Outgoing bitrate distribution; only while the transport manages it.
		// 0: leave this consumer out.
		virtual uint8_t GetBitratePriority() const = 0;
		// Returns the bitrate taken (bps).
		virtual uint32_t IncreaseLayer(uint32_t bitrate, bool considerLoss) = 0;
		virtual void ApplyLayers() = 0;
		virtual uint32_t GetDesiredBitrate() const = 0;

		// Sends the packet and leaves it as it found it; the first consumer that
		// keeps it for retransmission fills `sharedPacket`, the others share that
		// copy.
		virtual void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) = 0;
		// The RTCP and the rates of the send stream. The base serves the simple,
		// simulcast and SVC consumers, which send one stream (`rtpStream`); the
		// pipe consumer sends one per encoding and overrides them all.
		// False when the compound is full: the transport sends it and calls again
		// with a fresh one.
		virtual bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		virtual const std::vector<RTC::RTP::RtpStreamSend*>& GetRtpStreams() const = 0;
		// May raise `worstRemoteFractionLost`.
		virtual void NeedWorstRemoteFractionLost(uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost);
		virtual void ReceiveNack(const RTC::RTP::RtpStreamSend::NackPacket* nackPacket);
		virtual void
		ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) = 0;
		virtual void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report);
		virtual void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report);
		virtual uint32_t GetTransmissionRate(uint64_t nowMs);
		virtual float GetRtt() const;

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	protected:
		virtual void UserOnTransportConnected() = 0;
		virtual void UserOnTransportDisconnected() = 0;
		virtual void UserOnPaused() = 0;
		virtual void UserOnResumed() = 0;

		void EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const;
		void EmitTraceEventPliType(uint32_t ssrc) const;
		void EmitTraceEventFirType(uint32_t ssrc) const;
		void EmitTraceEventNackType() const;
		// Event 21 with FillBufferScore.
		void EmitScore() const;
		// The score record of a single-stream consumer; aborts before the router
		// handed over the producer's scores.
		flatbuffers::Offset<FBS::Consumer::ConsumerScore> FillBufferScoreOf(
			flatbuffers::FlatBufferBuilder& builder, uint8_t score, uint8_t producerScore) const;
		bool IsBitrateExternallyManaged() const { return this->externallyManagedBitrate; }

		// Single-stream procedures of the simple, simulcast and SVC consumers.
		// A send stream for the encoding at `encodingIdx` (the first one but in
		// the pipe consumer), paused when the consumer is; the caller owns it.
		RTC::RTP::RtpStreamSend* CreateRtpStream(
			RTC::RTP::RtpStreamSend::Listener* streamListener, uint8_t spatialLayers,
			uint8_t temporalLayers, size_t encodingIdx = 0u) const;
		// The trace event, then the stream's NACK handling when active.
		void ReceiveNackOfStream(
			RTC::RTP::RtpStreamSend* stream, const RTC::RTP::RtpStreamSend::NackPacket* nackPacket);
		// The trace event and the stream's counters; the caller asks the producer.
		void ReceiveKeyFrameRequestOfStream(
			RTC::RTP::RtpStreamSend* stream, RTC::RTCP::FeedbackPs::MessageType messageType,
			uint32_t ssrc) const;
		// Hands the rewritten packet to the stream and, when accepted, the
		// transport; the caller restores the packet. Returns the stream's result.
		RTC::RTP::RtpStreamSend::ReceivePacketResult SendToStream(
			RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet,
			const RTC::RTP::SharedPacket& sharedPacket);
		void RetransmitRtpPacket(RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet);
		void StorePacketInTargetLayerRetransmissionBuffer(
			TargetLayerRetransmissionBuffer& buffer, size_t capacity, RTC::RTP::Packet* packet,
			RTC::RTP::SharedPacket& sharedPacket) const;
		// After a key frame went out as the sync packet: sends the held packets
		// that follow it (when the stream accepted it) and empties the buffer.
		void FlushTargetLayerRetransmissionBuffer(
			TargetLayerRetransmissionBuffer& buffer, uint16_t keyFrameSeq, bool keyFrameAccepted);

	public:
		const std::string id;
		const std::string producerId;

	protected:
		RTC::Shared* shared { nullptr };
		Listener* listener { nullptr };
		RTC::Media::Kind kind { RTC::Media::Kind::AUDIO };
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type { RTC::RtpParameters::Type::SIMPLE };
		std::vector<RTC::RtpEncodingParameters> consumableRtpEncodings;
		RTC::RTP::HeaderExtensionIds headerExtensionIds;
		// Not owned; null until the router hands it over.
		const std::vector<uint8_t>* producerRtpStreamScores { nullptr };
		// Indexed by payload type.
		std::bitset<128> supportedCodecPayloadTypes;
		uint64_t lastRtcpSentAtMs { 0u };
		uint16_t maxRtcpIntervalMs { MaxVideoRtcpIntervalMs };
		bool externallyManagedBitrate { false };
		uint8_t priority { 1u };
		TraceEventTypes traceEventTypes;
		std::vector<uint32_t> mediaSsrcs;
		std::vector<uint32_t> rtxSsrcs;
		bool transportConnected { false };
		bool paused { false };
		bool producerPaused { false };
		bool producerClosed { false };
		// The send stream of a simple, simulcast or SVC consumer, which creates
		// and deletes it; null in the pipe consumer.
		RTC::RTP::RtpStreamSend* rtpStream { nullptr };
	};
} // namespace RTC
