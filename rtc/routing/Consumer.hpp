#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/rtp/RtpParameters.hpp"
#include "rtc/rtp/SharedPacket.hpp"

namespace RTC
{
	namespace RTP
	{
		class Packet;
		class RtpStreamRecv;
	} // namespace RTP

	// One outbound media track: forwards the RTP of one producer to the endpoint
	// of the transport that owns it. Each kind of consumer implements the
	// operations by which the router feeds it.
	//
	// Only what the transport base and the router rely on is here: the ids, the
	// RTP parameters it sends with their SSRCs, the operations the transport and
	// the router call and the interface through which a consumer reports to its
	// transport.
	class Consumer
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The consumer restores the packet right after the call.
			virtual void OnConsumerSendRtpPacket(Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerRetransmitRtpPacket(Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerKeyFrameRequested(Consumer* consumer, uint32_t mappedSsrc) = 0;
			// The transport removes and deletes the consumer inside this call.
			virtual void OnConsumerProducerClosed(Consumer* consumer) = 0;
		};

	public:
		Consumer(const Consumer&) = delete;
		Consumer& operator=(const Consumer&) = delete;
		virtual ~Consumer() = default;

	protected:
		Consumer(
			const std::string& consumerId, const std::string& consumedProducerId,
			const RTC::RtpParameters& sentRtpParameters)
				: id(consumerId), producerId(consumedProducerId), rtpParameters(sentRtpParameters)
		{
			for (const auto& encoding : this->rtpParameters.encodings)
			{
				this->mediaSsrcs.push_back(encoding.ssrc);

				if (encoding.hasRtx && encoding.rtx.ssrc != 0u)
				{
					this->rtxSsrcs.push_back(encoding.rtx.ssrc);
				}
			}
		}

	public:
		// What the consumer sends.
		const RTC::RtpParameters& GetRtpParameters() const { return this->rtpParameters; }
		// The SSRC of every encoding, in order.
		const std::vector<uint32_t>& GetMediaSsrcs() const { return this->mediaSsrcs; }
		// The RTX SSRC of every encoding that has one, in order.
		const std::vector<uint32_t>& GetRtxSsrcs() const { return this->rtxSsrcs; }

		// The transport's network path became usable or unusable.
		virtual void TransportConnected() = 0;
		virtual void TransportDisconnected() = 0;
		virtual void ProducerPaused() = 0;
		virtual void ProducerResumed() = 0;
		// Emits the producer-closed event and reports to the transport, which
		// deletes the consumer inside that call.
		virtual void ProducerClosed() = 0;
		virtual void ProducerRtpStreamScores(const std::vector<uint8_t>* scores) = 0;
		virtual void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) = 0;
		virtual void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
		// Sends the packet and leaves it as it found it; the first consumer that
		// keeps it for retransmission fills `sharedPacket`, the others share that
		// copy.
		virtual void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) = 0;
		// May raise `worstRemoteFractionLost`.
		virtual void
		NeedWorstRemoteFractionLost(uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost) = 0;

	public:
		const std::string id;
		const std::string producerId;

	private:
		RTC::RtpParameters rtpParameters;
		std::vector<uint32_t> mediaSsrcs;
		std::vector<uint32_t> rtxSsrcs;
	};
} // namespace RTC
