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
	// Forwards a producer of exactly one encoding (audio, or video without
	// layers) to one endpoint: rewrites SSRC and sequence number, keeps the
	// outgoing sequence gap-free across dropped packets, waits for a key frame
	// after every (re)start of VP8, VP9 and H264 video, and can drop Opus DTX
	// packets.
	class SimpleConsumer : public RTC::Consumer, public RTC::RTP::RtpStreamSend::Listener
	{
	public:
		// Packets held back while waiting for a key frame.
		static constexpr size_t TargetLayerRetransmissionBufferSize { 15u };

	public:
		// Throws QuorvelTypeError for a request it cannot honour and the
		// registry's QuorvelError when the id is taken.
		SimpleConsumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
			RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data);
		~SimpleConsumer() override;

	public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// RTC::Consumer.
	public:
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const override;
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
		void RequestKeyFrame();
		bool IsVideo() const { return this->kind == RTC::Media::Kind::VIDEO; }

	private:
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		// Not owned; null until the router hands it over.
		RTC::RTP::RtpStreamRecv* producerRtpStream { nullptr };
		bool keyFrameSupported { false };
		// The next forwarded packet re-bases the sequence numbers (and, with key
		// frame support, must be a key frame).
		bool syncRequired { false };
		RTC::SeqManager<uint16_t> rtpSeqManager;
		// Set by the first IncreaseLayer of a distribution round.
		bool managingBitrate { false };
		// Only for opus and multiopus.
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
		TargetLayerRetransmissionBuffer targetLayerRetransmissionBuffer;
	};
} // namespace RTC
