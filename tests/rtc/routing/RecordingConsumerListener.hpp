#pragma once

// For consumers made in-process: a transport that records what the consumer
// sends (read during the call, as the transport would), retransmits and asks
// of it, and a listener for the producer streams made by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/routing/Consumer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"

// The listener of a producer stream made by hand: hears nothing.
class NullRtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
{
public:
	void OnRtpStreamScore(
		RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
	{
	}
	void OnRtpStreamSendRtcpPacket(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
	{
	}
	void OnRtpStreamNeedWorstRemoteFractionLost(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t& /*worstRemoteFractionLost*/) override
	{
	}
};

class RecordingConsumerListener : public RTC::Consumer::Listener
{
public:
	struct Sent
	{
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		std::vector<uint8_t> payload;
	};

public:
	void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
	{
		this->sent.push_back(Record(packet));
	}
	void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
	{
		this->retransmitted.push_back(Record(packet));
	}
	void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
	{
		this->keyFrameRequests.push_back(mappedSsrc);
	}
	void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override { ++this->bitrateChanges; }
	void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override { ++this->zeroBitrate; }
	void OnConsumerProducerClosed(RTC::Consumer* consumer) override
	{
		this->closed.push_back(consumer->id);
	}

	// The sequence numbers sent on one SSRC, in order.
	std::vector<uint16_t> SeqsOf(uint32_t ssrc) const
	{
		std::vector<uint16_t> seqs;

		for (const auto& s : this->sent)
		{
			if (s.ssrc == ssrc)
			{
				seqs.push_back(s.seq);
			}
		}

		return seqs;
	}

	// True when the numbers follow each other without a gap.
	static bool Contiguous(const std::vector<uint16_t>& seqs)
	{
		for (size_t i = 1; i < seqs.size(); ++i)
		{
			if (seqs[i] != static_cast<uint16_t>(seqs[i - 1] + 1u))
			{
				return false;
			}
		}

		return true;
	}

private:
	static Sent Record(const RTC::RTP::Packet* packet)
	{
		return { packet->GetSsrc(),
						 packet->GetSequenceNumber(),
						 packet->GetTimestamp(),
						 packet->HasMarker(),
						 { packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength() } };
	}

public:
	std::vector<Sent> sent;
	std::vector<Sent> retransmitted;
	std::vector<uint32_t> keyFrameRequests;
	size_t bitrateChanges { 0u };
	size_t zeroBitrate { 0u };
	std::vector<std::string> closed;
};
