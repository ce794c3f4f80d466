#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpStream_generated.h"

#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpCodecMimeType.hpp"
#include "rtc/rtp/RtxStream.hpp"
#include "rtc/rtp/SequenceTracker.hpp"
#include "worker/DepLibUV.hpp"

namespace RTC::RTP
{
	// Per-SSRC state shared by receive and send streams: parameters, sequence
	// validation, loss, retransmission and feedback counters, the round-trip
	// time, the optional RTX stream and the score from 0 (unusable) to 10
	// (perfect) with its history.
	class RtpStream
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnRtpStreamScore(RtpStream* rtpStream, uint8_t score, uint8_t previousScore) = 0;
		};

		struct Params
		{
			flatbuffers::Offset<FBS::RtpStream::Params>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

			// Index of the encoding in the producer's RTP parameters.
			uint64_t encodingIdx { 0u };
			uint32_t ssrc { 0u };
			uint8_t payloadType { 0u };
			RTC::RtpCodecMimeType mimeType;
			uint32_t clockRate { 0u };
			std::string rid;
			std::string cname;
			// 0: no RTX.
			uint32_t rtxSsrc { 0u };
			uint8_t rtxPayloadType { 0u };
			bool useNack { false };
			bool usePli { false };
			bool useFir { false };
			bool useInBandFec { false };
			bool useDtx { false };
			uint8_t spatialLayers { 1u };
			uint8_t temporalLayers { 1u };
		};

	public:
		// Interval scores kept for the weighted stream score.
		static constexpr size_t ScoreHistorySize { 24u };

	public:
		// The score of one interval from its packet figures: `lost` is lowered by
		// the repaired packets, weighted by how well retransmission worked, and
		// the delivered ratio to the fourth power gives 0 to 10. Nothing sent in
		// the interval scores 0; repaired above retransmitted is a broken
		// invariant.
		static uint8_t
		ComputeIntervalScore(uint32_t total, uint32_t lost, uint32_t repaired, uint32_t retransmitted);

	public:
		RtpStream(Listener* owner, const Params& initialParams, uint8_t initialScore);
		RtpStream(const RtpStream&) = delete;
		RtpStream& operator=(const RtpStream&) = delete;
		virtual ~RtpStream() = default;

	public:
		flatbuffers::Offset<FBS::RtpStream::Dump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// A Stats whose data is BaseStats; the concrete kinds wrap it.
		virtual flatbuffers::Offset<FBS::RtpStream::Stats>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
		// Replaces any RTX stream by a new one for this SSRC and payload type.
		virtual void SetRtx(uint8_t payloadType, uint32_t ssrc);
		// Sequence validation of a media packet; false when it is refused.
		virtual bool ReceiveStreamPacket(const RTC::RTP::Packet* packet);
		virtual void Pause() = 0;
		virtual void Resume() = 0;
		virtual uint32_t GetBitrate(uint64_t nowMs) = 0;
		virtual uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;
		virtual uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) = 0;
		virtual uint32_t
		GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;

		// Empties the history; a different score is taken and, with `notify`,
		// reported.
		void ResetScore(uint8_t score, bool notify);
		void PacketRetransmitted(const RTC::RTP::Packet* packet);
		void PacketRepaired(const RTC::RTP::Packet* packet);

		const Params& GetParams() const { return this->params; }
		uint64_t GetEncodingIdx() const { return this->params.encodingIdx; }
		uint32_t GetSsrc() const { return this->params.ssrc; }
		uint8_t GetPayloadType() const { return this->params.payloadType; }
		const RTC::RtpCodecMimeType& GetMimeType() const { return this->params.mimeType; }
		uint32_t GetClockRate() const { return this->params.clockRate; }
		const std::string& GetRid() const { return this->params.rid; }
		const std::string& GetCname() const { return this->params.cname; }
		bool HasRtx() const { return this->rtxStream != nullptr; }
		uint32_t GetRtxSsrc() const { return this->params.rtxSsrc; }
		uint8_t GetRtxPayloadType() const { return this->params.rtxPayloadType; }
		const RtxStream* GetRtxStream() const { return this->rtxStream.get(); }
		uint8_t GetSpatialLayers() const { return this->params.spatialLayers; }
		uint8_t GetTemporalLayers() const { return this->params.temporalLayers; }
		bool HasDtx() const { return this->params.useDtx; }

		uint16_t GetMaxSeq() const { return this->sequence.GetMaxSeq(); }
		uint32_t GetCycles() const { return this->sequence.GetCycles(); }
		uint32_t GetBaseSeq() const { return this->sequence.GetBaseSeq(); }
		uint32_t GetMaxPacketTs() const { return this->sequence.GetMaxPacketTs(); }
		uint64_t GetMaxPacketMs() const { return this->sequence.GetMaxPacketMs(); }
		uint32_t GetExpectedPackets() const { return this->sequence.GetExpectedPackets(); }
		bool IsStarted() const { return this->sequence.IsStarted(); }

		int32_t GetPacketsLost() const { return this->packetsLost; }
		uint8_t GetFractionLost() const { return this->fractionLost; }
		float GetJitter() const { return this->jitter; }
		uint64_t GetPacketsDiscarded() const { return this->packetsDiscarded; }
		uint64_t GetPacketsRetransmitted() const { return this->packetsRetransmitted; }
		uint64_t GetPacketsRepaired() const { return this->packetsRepaired; }
		uint64_t GetNackCount() const { return this->nackCount; }
		uint64_t GetNackPacketCount() const { return this->nackPacketCount; }
		uint64_t GetPliCount() const { return this->pliCount; }
		uint64_t GetFirCount() const { return this->firCount; }
		uint64_t GetSenderReportNtpMs() const { return this->lastSenderReportNtpMs; }
		uint32_t GetSenderReportTs() const { return this->lastSenderReportTs; }
		float GetRtt() const { return this->rtt; }
		uint8_t GetScore() const { return this->score; }
		const std::vector<uint8_t>& GetScores() const { return this->scores; }
		uint64_t GetActiveMs() const;

	protected:
		// RFC 3550 appendix A.1 validation; logs and counts refusals.
		bool UpdateSeq(const RTC::RTP::Packet* packet) { return UpdateSeq(packet, DepLibUV::NowMs()); }
		// Adds an interval score to the history and recomputes the stream score.
		void UpdateScore(uint8_t intervalScore);
		// The stream re-synchronised after a sender restart.
		virtual void UserOnSequenceNumberReset() = 0;

	private:
		// `nowMs`: the time the caller read for all the steps of its operation.
		bool UpdateSeq(const RTC::RTP::Packet* packet, uint64_t nowMs);
		void SetScore(uint8_t newScore, bool notify);

	protected:
		// Not owned.
		Listener* listener { nullptr };
		Params params;
		SequenceTracker sequence;
		// Loss figures of the last receiver report.
		int32_t packetsLost { 0 };
		uint8_t fractionLost { 0u };
		// In RTP timestamp units.
		float jitter { 0.0f };
		// Never reset.
		uint64_t packetsDiscarded { 0u };
		uint64_t packetsRetransmitted { 0u };
		uint64_t packetsRepaired { 0u };
		uint64_t nackCount { 0u };
		uint64_t nackPacketCount { 0u };
		uint64_t pliCount { 0u };
		uint64_t firCount { 0u };
		// The two counters above as they stood at the previous interval score.
		uint64_t repairedAtLastScore { 0u };
		uint64_t retransmittedAtLastScore { 0u };
		// The last sender report received (receive stream) or built (send stream).
		uint64_t lastSenderReportNtpMs { 0u };
		uint32_t lastSenderReportTs { 0u };
		// Milliseconds; 0 until measured.
		float rtt { 0.0f };
		std::unique_ptr<RtxStream> rtxStream;

	private:
		uint8_t score { 0u };
		// Oldest first.
		std::vector<uint8_t> scores;
		uint64_t activeFromMs { 0u };
	};
} // namespace RTC::RTP
