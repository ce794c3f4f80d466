#pragma once

#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtxStream_generated.h"

#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtcp/SenderReport.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/ReceptionReport.hpp"
#include "rtc/rtp/RtpCodecMimeType.hpp"
#include "rtc/rtp/SequenceTracker.hpp"

namespace RTC::RTP
{
	// Receive-side state of the RTX SSRC (RFC 4588) that repairs a media stream:
	// sequence validation of the retransmissions before they are decoded, their
	// count, and the receiver report for that SSRC.
	class RtxStream
	{
	public:
		struct Params
		{
			flatbuffers::Offset<FBS::RtxStream::Params>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

			uint32_t ssrc { 0u };
			uint8_t payloadType { 0u };
			// Subtype RTX.
			RTC::RtpCodecMimeType mimeType;
			uint32_t clockRate { 0u };
			// The repaired RID: the media stream's RID.
			std::string rrid;
			std::string cname;
		};

	public:
		explicit RtxStream(const Params& initialParams);
		virtual ~RtxStream() = default;

	public:
		flatbuffers::Offset<FBS::RtxStream::RtxDump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Validates the sequence number of a packet still RTX-encoded.
		bool ReceivePacket(const RTC::RTP::Packet* packet);
		// Owned by the caller.
		RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();
		void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);

		const Params& GetParams() const { return this->params; }
		uint32_t GetSsrc() const { return this->params.ssrc; }
		uint8_t GetPayloadType() const { return this->params.payloadType; }
		uint64_t GetPacketsDiscarded() const { return this->packetsDiscarded; }
		uint64_t GetPacketsCount() const { return this->packetsCount; }
		int32_t GetPacketsLost() const { return this->reception.GetPacketsLost(); }
		uint8_t GetFractionLost() const { return this->reception.GetFractionLost(); }
		const SequenceTracker& GetSequence() const { return this->sequence; }

	private:
		Params params;
		SequenceTracker sequence;
		uint64_t packetsDiscarded { 0u };
		uint64_t packetsCount { 0u };
		ReceptionReport reception;
	};
} // namespace RTC::RTP
