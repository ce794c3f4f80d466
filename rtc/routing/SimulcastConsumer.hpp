#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc/routing/Consumer.hpp"
#include "rtc/rtp/RtpStreamSend.hpp"
#include "rtc/rtp/SeqManager.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"

namespace RTC
{
	// Forwards one of the encodings (spatial layers) of a simulcast VP8 or H264
	// producer, and within it a chosen number of temporal layers, as one
	// outgoing stream. It switches encodings only on a key frame of the one it
	// switches to, keeps the outgoing timestamps on one timeline across
	// switches (relating the encodings through their sender reports) and the
	// outgoing sequence numbers contiguous.
	class SimulcastConsumer : public RTC::Consumer, public RTC::RTP::RtpStreamSend::Listener
	{
	public:
		// Packets of the target encoding held back until its key frame.
		static constexpr size_t TargetLayerRetransmissionBufferSize { 30u };
		// After a spatial downgrade caused by bandwidth, no upgrade for this long.
		static constexpr uint64_t BweDowngradeConservativeMs { 10000u };
		// A downgrade counts as caused by bandwidth only once sending is settled.
		static constexpr uint64_t BweDowngradeMinActiveMs { 8000u };
		// A stream this young is not trusted above a layer already chosen.
		static constexpr uint64_t StreamMinActiveMs { 2000u };
		// A late packet of the new encoding this far past the switch ends the
		// guard against older ones.
		static constexpr uint16_t GuardOldPacketsSeqDistance { 100u };
		// Timestamps of a new encoding that would not move forward are pushed
		// this far past the last sent one; pushes above the limit are refused
		// once with a key-frame request.
		static constexpr uint32_t TsExtraOffsetMs { 33u };
		static constexpr uint32_t MaxTsExtraOffsetMs { 75u };

	public:
		// Throws QuorvelTypeError for a request it cannot honour and the
		// registry's QuorvelError when the id is taken.
		SimulcastConsumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
			RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data);
		~SimulcastConsumer() override;

	public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// RTC::Consumer.
	public:
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const override;
		RTC::ConsumerTypes::VideoLayers GetPreferredLayers() const override
		{
			return { this->preferredSpatialLayer, this->preferredTemporalLayer };
		}
		bool IsActive() const override;
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		uint8_t GetBitratePriority() const override;
		uint32_t IncreaseLayer(uint32_t bitrate, bool considerLoss) override;
		void ApplyLayers() override;
		uint32_t GetDesiredBitrate() const override;
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) override;
		const std::vector<RTC::RTP::RtpStreamSend*>& GetRtpStreams() const override
		{
			return this->rtpStreams;
		}
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) override;

		// Read by tests and the dump.
		int16_t GetTargetSpatialLayer() const { return this->targetSpatialLayer; }
		int16_t GetTargetTemporalLayer() const { return this->targetTemporalLayer; }
		int16_t GetCurrentSpatialLayer() const { return this->currentSpatialLayer; }
		int16_t GetCurrentTemporalLayer() const;
		int16_t GetTsReferenceSpatialLayer() const { return this->tsReferenceSpatialLayer; }

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	protected:
		// RTC::Consumer.
		void UserOnTransportConnected() override;
		void UserOnTransportDisconnected() override;
		void UserOnPaused() override;
		void UserOnResumed() override;

		// RTC::RTP::RtpStreamSend::Listener.
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamRetransmitRtpPacket(
			RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) override;

	private:
		// Base conditions only: connected, paused by neither side, producer alive.
		bool IsBaseActive() const { return RTC::Consumer::IsActive(); }
		RTC::RTP::RtpStreamRecv* GetProducerStream(int16_t spatialLayer) const;
		void SetProducerStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void MayChangeLayers();
		// Fills newLayers; true when they differ from the target.
		bool RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& newLayers) const;
		void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer);
		bool CanSwitchToSpatialLayer(int16_t spatialLayer) const;
		void RequestKeyFrameForSpatialLayer(int16_t spatialLayer);
		void RequestKeyFrames();
		void EmitLayersChange() const;
		void ResetSync();
		void Stop();
		// The timestamp offset that moves a packet of `spatialLayer` onto the
		// timeline of the timestamp reference (which it becomes when the two
		// cannot be related).
		uint32_t GetBaseTimestampOffset(int16_t spatialLayer);
		// Rewrites, sends and restores the packet; false when the send stream
		// refused it.
		bool Forward(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket, bool synced);

	private:
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		std::unordered_map<uint32_t, int16_t> mapMappedSsrcSpatialLayer;
		// Not owned; null until the producer's stream of that encoding exists.
		std::vector<RTC::RTP::RtpStreamRecv*> producerRtpStreams;
		bool syncRequired { false };
		int16_t syncSpatialLayer { -1 };
		bool lastSentPacketMarker { false };
		RTC::SeqManager<uint16_t> rtpSeqManager;
		int16_t preferredSpatialLayer { -1 };
		int16_t preferredTemporalLayer { -1 };
		int16_t provisionalSpatialLayer { -1 };
		int16_t provisionalTemporalLayer { -1 };
		int16_t targetSpatialLayer { -1 };
		int16_t targetTemporalLayer { -1 };
		int16_t currentSpatialLayer { -1 };
		int16_t tsReferenceSpatialLayer { -1 };
		uint16_t switchSeqReference { 0u };
		bool guardOldPackets { false };
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
		uint32_t rtpTimestampOffset { 0u };
		bool tsOffsetKeyFrameRequested { false };
		uint64_t lastBweDowngradeMs { 0u };
		TargetLayerRetransmissionBuffer targetLayerRetransmissionBuffer;
	};
} // namespace RTC
