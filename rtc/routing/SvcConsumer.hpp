#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc/routing/Consumer.hpp"
#include "rtc/rtp/RtpStreamSend.hpp"
#include "rtc/rtp/SeqManager.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"

namespace RTC
{
	// Forwards one scalable VP9 or AV1 stream whose single encoding carries
	// several spatial and/or temporal layers. It never switches streams: it
	// chooses target layers, and the codec's encoding context drops what lies
	// above them and sets the marker bits so that the receiver sees a whole
	// stream. Going up a spatial layer (or any spatial change in K-SVC, whose
	// spatial layers do not depend on each other past the key frame) needs a
	// key frame; going down in full SVC does not.
	class SvcConsumer : public RTC::Consumer, public RTC::RTP::RtpStreamSend::Listener
	{
	public:
		// Packets held back while waiting for a key frame.
		static constexpr size_t TargetLayerRetransmissionBufferSize { 20u };
		// After a downgrade caused by bandwidth, no higher spatial layer for so
		// long, so that the estimate can settle.
		static constexpr uint64_t BweDowngradeConservativeMs { 10000u };
		// A downgrade only counts as caused by bandwidth once the stream has
		// been sending for so long.
		static constexpr uint64_t BweDowngradeMinActiveMs { 8000u };

	public:
		// Throws QuorvelTypeError for a request it cannot honour and the
		// registry's QuorvelError when the id is taken.
		SvcConsumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
			RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data);
		~SvcConsumer() override;

	public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// RTC::Consumer.
	public:
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const override;
		ConsumerTypes::VideoLayers GetPreferredLayers() const override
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
		void
		ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) override;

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
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamRetransmitRtpPacket(
			RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) override;

	private:
		void SetPreferredLayers(const FBS::Consumer::ConsumerLayers* layers);
		void RequestKeyFrame();
		// Recalculates the target and applies it, or, under bitrate management,
		// asks for a new distribution when the spatial layer would change.
		void MayChangeLayers();
		// True when `newLayers` differs from the current target.
		bool RecalculateTargetLayers(ConsumerTypes::VideoLayers& newLayers) const;
		void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer);
		// Event 19 with the current layers.
		void EmitLayersChange() const;
		bool IsVideo() const { return this->kind == RTC::Media::Kind::VIDEO; }

	private:
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		// Not owned; null until the router hands it over.
		RTC::RTP::RtpStreamRecv* producerRtpStream { nullptr };
		// The next forwarded packet must be a key frame and re-bases the
		// sequence numbers.
		bool syncRequired { false };
		RTC::SeqManager<uint16_t> rtpSeqManager;
		int16_t preferredSpatialLayer { -1 };
		int16_t preferredTemporalLayer { -1 };
		// Only between the first IncreaseLayer of a distribution round and
		// ApplyLayers.
		int16_t provisionalSpatialLayer { -1 };
		int16_t provisionalTemporalLayer { -1 };
		// Holds the target and current layers.
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
		uint64_t lastBweDowngradeMs { 0u };
		TargetLayerRetransmissionBuffer targetLayerRetransmissionBuffer;
	};
} // namespace RTC
