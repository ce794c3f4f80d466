#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/producer_generated.h"
#include "FBS/transport_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/KeyFrameRequestManager.hpp"
#include "rtc/routing/Media.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SenderReport.hpp"
#include "rtc/rtp/HeaderExtensionIds.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpParameters.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"

namespace RTC
{
	// One inbound media track that an endpoint sends into a transport. It keeps
	// one receive stream per encoding, rewrites every accepted packet into the
	// consumable form (mapped payload type and SSRC, extension ids equal to
	// their types) before it is routed, reports to the endpoint with receiver
	// reports and key-frame requests, and answers the "producer.*" requests.
	class Producer : public RTC::RTP::RtpStreamRecv::Listener,
									 public RTC::KeyFrameRequestManager::Listener,
									 public Channel::ChannelSocket::RequestHandler,
									 public Channel::ChannelSocket::NotificationHandler
	{
	public:
		// How a producer reports to its transport.
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// A "producer.send" notification arrived with `len` bytes of data.
			virtual void OnProducerReceiveData(Producer* producer, size_t len) = 0;
			// A packet given by "producer.send": the transport runs it through its
			// receive path. It lives in a per-thread buffer until the call returns.
			virtual void OnProducerReceiveRtpPacket(Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual void OnProducerPaused(Producer* producer) = 0;
			virtual void OnProducerResumed(Producer* producer) = 0;
			virtual void OnProducerNewRtpStream(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
			virtual void OnProducerRtpStreamScore(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score,
				uint8_t previousScore) = 0;
			virtual void OnProducerRtcpSenderReport(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
			// The packet is in its consumable form and is to be routed.
			virtual void OnProducerRtpPacketReceived(Producer* producer, RTC::RTP::Packet* packet) = 0;
			// The packet is serialized already.
			virtual void OnProducerSendRtcpPacket(Producer* producer, RTC::RTCP::Packet* packet) = 0;
			virtual void OnProducerNeedWorstRemoteFractionLost(
				Producer* producer, uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost) = 0;
		};

		struct RtpEncodingMapping
		{
			// Empty when not given.
			std::string rid;
			// 0 when not given.
			uint32_t ssrc { 0u };
			// Never 0.
			uint32_t mappedSsrc { 0u };
		};

		// From what the endpoint sends to what consumers see.
		struct RtpMapping
		{
			absl::flat_hash_map<uint8_t, uint8_t> codecs;
			// One per encoding, in the order of the RTP parameters.
			std::vector<RtpEncodingMapping> encodings;
		};

		enum class ReceiveRtpPacketResult : uint8_t
		{
			// No stream for it, or its payload type has no mapping.
			DISCARDED = 0,
			// Of a media SSRC (also when its stream refused it).
			MEDIA = 1,
			// Of an RTX SSRC (also when its stream refused it).
			RETRANSMISSION = 2
		};

		struct VideoOrientation
		{
			bool camera { false };
			bool flip { false };
			uint16_t rotation { 0u };

			bool operator==(const VideoOrientation& other) const = default;
		};

		struct TraceEventTypes
		{
			bool rtp { false };
			bool keyframe { false };
			bool nack { false };
			bool pli { false };
			bool fir { false };
			bool sr { false };
		};

	public:
		// The per-thread buffer that holds the packet of a "producer.send".
		static constexpr size_t SendBufferSize { 65536u };
		// Receiver reports are due after this long (RFC 3550 section 6.2), the
		// interval taken down by 1.15 so that a tick a little early still sends.
		static constexpr uint16_t MaxAudioRtcpIntervalMs { 5000u };
		static constexpr uint16_t MaxVideoRtcpIntervalMs { 1000u };
		// How long a stream waits for a missing packet before it NACKs it.
		static constexpr uint32_t SendNackDelayMs { 10u };

	public:
		// Throws QuorvelTypeError on invalid input and the registry's
		// QuorvelError when the id is taken. The transport has made sure that it
		// has no producer with this id.
		Producer(
			RTC::Shared* services, const std::string& producerId, Listener* owner,
			const FBS::Transport::ProduceRequest* data);
		Producer(const Producer&) = delete;
		Producer& operator=(const Producer&) = delete;
		// Emits nothing: the transport tells the router first.
		~Producer() override;

	public:
		flatbuffers::Offset<FBS::Producer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Producer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
		RTC::Media::Kind GetKind() const { return this->kind; }
		const RTC::RtpParameters& GetRtpParameters() const { return this->rtpParameters; }
		RTC::RtpParameters::Type GetType() const { return this->type; }
		const RTC::RTP::HeaderExtensionIds& GetRtpHeaderExtensionIds() const
		{
			return this->rtpHeaderExtensionIds;
		}
		bool IsPaused() const { return this->paused; }
		// Each receive stream with its mapped (consumable) SSRC.
		const absl::flat_hash_map<RTC::RTP::RtpStreamRecv*, uint32_t>& GetRtpStreams() const
		{
			return this->mapRtpStreamMappedSsrc;
		}
		// One score per encoding, 0 while its stream does not exist.
		const std::vector<uint8_t>* GetRtpStreamScores() const { return &this->rtpStreamScores; }
		const VideoOrientation* GetVideoOrientation() const
		{
			return this->videoOrientationDetected ? &this->videoOrientation : nullptr;
		}
		KeyFrameRequestManager* GetKeyFrameRequestManager() const
		{
			return this->keyFrameRequestManager;
		}
		// Publishes the scores of all streams.
		void EmitScore() const;
		// The packet stays the caller's. Unless the result is DISCARDED or the
		// producer is paused, it has been rewritten and routed on return.
		ReceiveRtpPacketResult ReceiveRtpPacket(RTC::RTP::Packet* packet);
		void ReceiveRtcpSenderReport(RTC::RTCP::SenderReport* report);
		void ReceiveRtcpXrDelaySinceLastRr(RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
		// False when the reports did not fit: the compound has dropped them, and
		// the caller sends it and calls again with an empty one.
		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		// A consumer asks for a key frame of the stream it knows by `mappedSsrc`.
		void RequestKeyFrame(uint32_t mappedSsrc);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		// RTC::RTP::RtpStreamRecv::Listener.
	public:
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamSendRtcpPacket(
			RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet) override;
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* rtpStream, uint8_t& worstRemoteFractionLost) override;

		// RTC::KeyFrameRequestManager::Listener.
	public:
		void OnKeyFrameNeeded(KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) override;

	private:
		void ReadRtpMapping(const FBS::RtpParameters::RtpMapping* data);
		void ReadHeaderExtensionIds();
		void Pause();
		void Resume();
		void EnableTraceEvent(Channel::ChannelRequest* request);
		void ReceiveSend(Channel::ChannelNotification* notification);
		// The stream of the packet, created or given its RTX on the way; null
		// when the packet belongs to none.
		RTC::RTP::RtpStreamRecv* GetRtpStream(RTC::RTP::Packet* packet);
		// `decided` false: no encoding claims the SSRC, try the next lookup.
		RTC::RTP::RtpStreamRecv* GetRtpStreamBySsrc(RTC::RTP::Packet* packet, bool& decided);
		RTC::RTP::RtpStreamRecv* GetRtpStreamByRid(RTC::RTP::Packet* packet, const std::string& rid);
		RTC::RTP::RtpStreamRecv* GetSingleRtpStream(RTC::RTP::Packet* packet);
		// Attaches RTX to the stream unless it has one already; null then.
		RTC::RTP::RtpStreamRecv*
		AttachRtx(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet, const char* refusal);
		RTC::RTP::RtpStreamRecv* FindRtpStreamByRid(const std::string& rid) const;
		RTC::RTP::RtpStreamRecv* CreateRtpStream(
			RTC::RTP::Packet* packet, const RTC::RtpCodecParameters& codec, size_t encodingIdx);
		void NotifyNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream);
		bool MangleRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream) const;
		void PostProcessRtpPacket(RTC::RTP::Packet* packet);
		void EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const;
		void EmitTraceEventPliType(uint32_t ssrc) const;
		void EmitTraceEventFirType(uint32_t ssrc) const;
		void EmitTrace(
			FBS::Producer::TraceEventType type, FBS::Common::TraceDirection direction,
			FBS::Producer::TraceInfo infoType, flatbuffers::Offset<void> info) const;

	public:
		const std::string id;

	private:
		RTC::Shared* shared { nullptr };
		Listener* listener { nullptr };
		// Owned.
		absl::flat_hash_map<uint32_t, RTC::RTP::RtpStreamRecv*> mapSsrcRtpStream;
		// Owned; video only.
		KeyFrameRequestManager* keyFrameRequestManager { nullptr };
		RTC::Media::Kind kind { RTC::Media::Kind::AUDIO };
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type { RTC::RtpParameters::Type::SIMPLE };
		RtpMapping rtpMapping;
		// One per encoding; null until the stream exists.
		std::vector<RTC::RTP::RtpStreamRecv*> rtpStreamByEncodingIdx;
		std::vector<uint8_t> rtpStreamScores;
		// Not owning.
		absl::flat_hash_map<uint32_t, RTC::RTP::RtpStreamRecv*> mapRtxSsrcRtpStream;
		absl::flat_hash_map<RTC::RTP::RtpStreamRecv*, uint32_t> mapRtpStreamMappedSsrc;
		absl::flat_hash_map<uint32_t, uint32_t> mapMappedSsrcSsrc;
		RTC::RTP::HeaderExtensionIds rtpHeaderExtensionIds;
		bool paused { false };
		bool enableQuorvelPacketId { false };
		// Set while a new stream is announced with this packet.
		RTC::RTP::Packet* currentRtpPacket { nullptr };
		uint64_t lastRtcpSentTime { 0u };
		uint16_t maxRtcpInterval { MaxAudioRtcpIntervalMs };
		bool videoOrientationDetected { false };
		VideoOrientation videoOrientation;
		TraceEventTypes traceEventTypes;
	};
} // namespace RTC
