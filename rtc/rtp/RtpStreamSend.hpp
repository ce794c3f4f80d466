#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpStream_generated.h"

#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtcp/SdesChunk.hpp"
#include "rtc/rtcp/SenderReport.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RetransmissionBuffer.hpp"
#include "rtc/rtp/RtpDataCounter.hpp"
#include "rtc/rtp/RtpStream.hpp"
#include "rtc/rtp/SharedPacket.hpp"

namespace RTC::RTP
{
	// The send side of one SSRC of a consumer: counts what the consumer sends,
	// keeps it for retransmission when NACK is on, answers NACKs with the stored
	// packets (RTX-encapsulated when the consumer has RTX), takes the endpoint's
	// receiver reports and builds this SSRC's part of the consumer's RTCP.
	class RtpStreamSend : public RTC::RTP::RtpStream
	{
	public:
		class Listener : public RTC::RTP::RtpStream::Listener
		{
		public:
			// Send `packet` now. It is a stored copy rewritten for this stream and
			// is restored as soon as the call returns.
			virtual void OnRtpStreamRetransmitRtpPacket(RtpStreamSend* rtpStream, Packet* packet) = 0;
		};

		enum class ReceivePacketResult : uint8_t
		{
			DISCARDED = 0,
			ACCEPTED = 1,
			// The consumer fills the shared packet unless another consumer did.
			ACCEPTED_AND_STORED = 2
		};

		using NackPacket = RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem>;

	public:
		static constexpr uint16_t MaxRetransmissionItems { 2500u };
		// Older packets would arrive too late to be played out.
		static constexpr uint32_t VideoMaxRetransmissionDelayMs { 2000u };
		static constexpr uint32_t AudioMaxRetransmissionDelayMs { 1000u };
		// Resend guard while no round-trip time is known.
		static constexpr uint16_t DefaultRttMs { 100u };
		// RFC 4585 section 6.2.1: one NACK item names a PID and 16 more in BLP.
		static constexpr size_t MaxNackItemPackets { 17u };
		static constexpr uint64_t TransmissionWindowMs { 2500u };

	public:
		RtpStreamSend(Listener* listener, const Params& params, const std::string& mid);
		~RtpStreamSend() override;

	public:
		// RTC::RTP::RtpStream.
		flatbuffers::Offset<FBS::RtpStream::Stats>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		void SetRtx(uint8_t payloadType, uint32_t ssrc) override;
		void Pause() override;
		void Resume() override;
		uint32_t GetBitrate(uint64_t nowMs) override;
		uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
		uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override;
		uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;

	public:
		// Called for every packet the consumer sends, after it rewrote the SSRC,
		// sequence number and timestamp to this stream's.
		ReceivePacketResult ReceivePacket(const Packet* packet, const SharedPacket& sharedPacket);
		void ReceiveNack(const NackPacket* nackPacket);
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType);
		void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report);
		void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report);
		// Each Get returns a new object that the caller owns (it adds it to its
		// compound packet), or null.
		RTC::RTCP::SenderReport* GetRtcpSenderReport(uint64_t nowMs);
		RTC::RTCP::DelaySinceLastRr::SsrcInfo* GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs);
		RTC::RTCP::SdesChunk* GetRtcpSdesChunk() const;
		uint64_t GetPacketCount() const { return this->transmissionCounter.GetPacketCount(); }
		uint64_t GetBytes() const { return this->transmissionCounter.GetBytes(); }

	protected:
		// RTC::RTP::RtpStream.
		void UserOnSequenceNumberReset() override;

	private:
		// Gathers the stored items that a NACK item names and that were not resent
		// within the last round-trip time into the per-thread container.
		void FillRetransmissionContainer(uint16_t seq, uint16_t bitmask);
		// Rewrites the stored copy for this stream, hands it to the listener and
		// restores it.
		void Retransmit(RetransmissionBuffer::Item* item);
		void UpdateScore(const RTC::RTCP::ReceiverReport* report);

	private:
		uint32_t lostAtLastScore { 0u };
		uint32_t sentAtLastScore { 0u };
		std::string mid;
		uint16_t rtxSeq { 0u };
		RTC::RtpDataCounter transmissionCounter;
		std::unique_ptr<RetransmissionBuffer> retransmissionBuffer;
		// Middle 32 bits of the NTP time of the last receiver reference time, and
		// the loop time it arrived (0: none yet).
		uint32_t lastRrNtpMiddle { 0u };
		uint64_t lastRrArrivalMs { 0u };
	};
} // namespace RTC::RTP
