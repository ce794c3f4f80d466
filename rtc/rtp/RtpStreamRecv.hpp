#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpStream_generated.h"

#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtcp/SenderReport.hpp"
#include "rtc/rtp/NackGenerator.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/ReceptionReport.hpp"
#include "rtc/rtp/RtpDataCounter.hpp"
#include "rtc/rtp/RtpStream.hpp"
#include "rtc/rtp/codecs/DependencyDescriptor.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC::RTP
{
	// The receive side of one SSRC of a producer encoding: validates and counts
	// media packets per layer, attaches the codec handler, computes jitter,
	// sends the NACKs its generator asks for, accepts RTX repairs, requests key
	// frames, builds receiver reports, takes sender reports and DLRR blocks,
	// detects inactivity and scores the sender on every sender report.
	class RtpStreamRecv : public RtpStream,
												public RTC::NackGenerator::Listener,
												public TimerHandle::Listener
	{
	public:
		class Listener : public RtpStream::Listener
		{
		public:
			// `packet` is serialized in RTC::RTCP::SerializationBuffer and must be sent
			// within the call.
			virtual void
			OnRtpStreamSendRtcpPacket(RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet) = 0;
			// In-band FEC streams report the worst fraction lost of their consumers,
			// so that the sender adds enough redundancy for all of them.
			virtual void OnRtpStreamNeedWorstRemoteFractionLost(
				RtpStreamRecv* rtpStream, uint8_t& worstRemoteFractionLost) = 0;
		};

		// Packets and bitrate per spatial and temporal layer.
		class TransmissionCounter
		{
		public:
			TransmissionCounter(uint8_t spatialLayers, uint8_t temporalLayers, uint64_t windowSizeMs);

		public:
			void Update(const RTC::RTP::Packet* packet);
			uint32_t GetBitrate(uint64_t nowMs);
			// Of the layer and every layer it builds on; 0 while the layer itself
			// is silent.
			uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
			uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer);
			uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
			uint64_t GetPacketCount() const;
			uint64_t GetBytes() const;
			size_t GetSpatialLayers() const { return this->spatialLayerCounters.size(); }
			size_t GetTemporalLayers() const { return this->spatialLayerCounters.front().size(); }

		private:
			RTC::RtpDataCounter& GetCounter(uint8_t spatialLayer, uint8_t temporalLayer);

		private:
			std::vector<std::vector<RTC::RtpDataCounter>> spatialLayerCounters;
		};

	public:
		// Without a payload-carrying packet for this long the stream is inactive.
		static constexpr uint64_t InactivityCheckIntervalMs { 1500u };
		// Discontinuous transmission pauses audio in silence; allow for it.
		static constexpr uint64_t InactivityCheckIntervalWithDtxMs { 5000u };
		static constexpr uint64_t LayerWindowMs { 2500u };
		static constexpr uint64_t LayerWindowWithDtxMs { 6000u };

	public:
		RtpStreamRecv(
			Listener* owner, const Params& initialParams, uint32_t nackDelayMs,
			bool checkInactivityEnabled);
		~RtpStreamRecv() override;

	public:
		// Media packets of this SSRC; false when refused.
		bool ReceivePacket(RTC::RTP::Packet* packet);
		// RTX packets of the RTX SSRC, decoded in place to the media stream when
		// accepted; false when refused or when they repaired nothing.
		bool ReceiveRtxPacket(RTC::RTP::Packet* packet);
		// Owned by the caller.
		RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();
		// Owned by the caller; null without an RTX stream.
		RTC::RTCP::ReceiverReport* GetRtxRtcpReceiverReport();
		void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);
		void ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report);
		void ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
		// A PLI, else a FIR, else nothing, as the parameters allow.
		void RequestKeyFrame();
		bool IsInactive() const { return this->inactive; }
		RTC::NackGenerator* GetNackGenerator() const { return this->nackGenerator.get(); }
		TimerHandle* GetInactivityTimer() const { return this->inactivityTimer.get(); }
		uint64_t GetPacketCount() const { return this->transmissionCounter.GetPacketCount(); }
		uint64_t GetBytes() const { return this->transmissionCounter.GetBytes(); }

		// RtpStream.
		flatbuffers::Offset<FBS::RtpStream::Stats>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
		void Pause() override;
		void Resume() override;
		uint32_t GetBitrate(uint64_t nowMs) override;
		uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
		uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override;
		uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;

		// TimerHandle::Listener.
		void OnTimer(TimerHandle* timer) override;

		// RTC::NackGenerator::Listener.
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override;
		void OnNackGeneratorKeyFrameRequired() override;

	protected:
		// RtpStream.
		void UserOnSequenceNumberReset() override {}

	private:
		Listener* GetListener() const { return static_cast<Listener*>(this->listener); }
		void ProcessCodec(RTC::RTP::Packet* packet);
		void CalculateJitter(uint32_t rtpTimestamp);
		// A payload-carrying packet arrived: the stream is alive.
		void MarkActive(const RTC::RTP::Packet* packet);
		// Scores the interval since the previous sender report.
		void UpdateScore();
		void SendRtcpPacket(RTC::RTCP::Packet* packet);

	private:
		uint32_t sendNackDelayMs { 0u };
		bool checkInactivity { false };
		ReceptionReport reception;
		uint32_t expectedAtLastScore { 0u };
		uint32_t receivedAtLastScore { 0u };
		// Relative transit time of the previous packet; 0: none.
		int32_t transit { 0 };
		uint8_t firCommandSeq { 0u };
		// Only with NACK.
		std::unique_ptr<RTC::NackGenerator> nackGenerator;
		// Only with the inactivity check.
		std::unique_ptr<TimerHandle> inactivityTimer;
		bool inactive { false };
		TransmissionCounter transmissionCounter;
		// Media packets received on the media SSRC, RTX excluded: the received
		// count of receiver reports and scores.
		RTC::RtpDataCounter mediaPacketCounter;
		// Survives between packets: H264 and AV1 descriptors refer to it.
		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>
			templateDependencyStructure;
	};
} // namespace RTC::RTP
