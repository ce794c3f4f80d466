#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "rtc/routing/Consumer.hpp"
#include "rtc/rtp/RtpStreamSend.hpp"
#include "rtc/rtp/SeqManager.hpp"

namespace RTC
{
	// Forwards every encoding of a producer, one outgoing stream each, with
	// every spatial and temporal layer and the payloads and timestamps as they
	// came: only SSRC and sequence number are rewritten, per stream. Typically
	// feeds a pipe transport towards another router, whose producer receives
	// the same encodings; so it has fixed scores and stays out of the
	// transport's bitrate distribution.
	class PipeConsumer : public RTC::Consumer, public RTC::RTP::RtpStreamSend::Listener
	{
	public:
		// Packets held back per stream while waiting for its key frame.
		static constexpr size_t TargetLayerRetransmissionBufferSize { 15u };
		// What the score record always says: the stream is as good as its source.
		static constexpr uint8_t FixedScore { 10u };

	public:
		// Throws QuorvelTypeError for a request it cannot honour and the
		// registry's QuorvelError when the id is taken.
		PipeConsumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
			RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data);
		~PipeConsumer() override;

	public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// RTC::Consumer.
	public:
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const override;
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		uint8_t GetBitratePriority() const override { return 0u; }
		uint32_t IncreaseLayer(uint32_t /*bitrate*/, bool /*considerLoss*/) override { return 0u; }
		void ApplyLayers() override {}
		uint32_t GetDesiredBitrate() const override { return 0u; }
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) override;
		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs) override;
		const std::vector<RTC::RTP::RtpStreamSend*>& GetRtpStreams() const override
		{
			return this->rtpStreams;
		}
		void NeedWorstRemoteFractionLost(uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost) override;
		void ReceiveNack(const RTC::RTP::RtpStreamSend::NackPacket* nackPacket) override;
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) override;
		void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report) override;
		void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report) override;
		uint32_t GetTransmissionRate(uint64_t nowMs) override;
		float GetRtt() const override;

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
		void CreateRtpStreams();
		// One request per encoding, for video.
		void RequestKeyFrame();
		// Sync flags set; then, when active, the streams resume and ask for key
		// frames.
		void RestartStreams();
		// The send streams pause (emptying their retransmission buffers) and the
		// held packets go.
		void StopStreams();
		bool IsVideo() const { return this->kind == RTC::Media::Kind::VIDEO; }
		// Null for an SSRC that is not one of this consumer's.
		RTC::RTP::RtpStreamSend* GetRtpStreamBySsrc(uint32_t ssrc) const;

	private:
		// Owned, in encoding order.
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		// The producer's mapped SSRC of encoding i -> the SSRC of encoding i.
		absl::flat_hash_map<uint32_t, uint32_t> mapMappedSsrcSsrc;
		absl::flat_hash_map<uint32_t, RTC::RTP::RtpStreamSend*> mapSsrcRtpStream;
		bool keyFrameSupported { false };
		// Per stream: its next packet re-bases its sequence numbers (and, with
		// key-frame support, must be a key frame).
		absl::flat_hash_map<RTC::RTP::RtpStreamSend*, bool> mapRtpStreamSyncRequired;
		absl::flat_hash_map<RTC::RTP::RtpStreamSend*, RTC::SeqManager<uint16_t>>
			mapRtpStreamRtpSeqManager;
		absl::flat_hash_map<RTC::RTP::RtpStreamSend*, TargetLayerRetransmissionBuffer>
			mapRtpStreamTargetLayerRetransmissionBuffer;
	};
} // namespace RTC
