#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rtc/routing/Media.hpp"
#include "rtc/rtp/RtpParameters.hpp"

namespace RTC
{
	namespace RTP
	{
		class Packet;
		class RtpStreamRecv;
	} // namespace RTP

	namespace RTCP
	{
		class Packet;
	} // namespace RTCP

	// One inbound media track of an endpoint, owned by the transport it was
	// produced on.
	//
	// Only what the transport base, the router and the RTP listener rely on is
	// here: the id, the received RTP parameters, the state and streams the
	// router reads when it wires a consumer, and the interface through which a
	// producer reports to its transport.
	class Producer
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// A "producer.send" notification arrived with `len` bytes of data.
			virtual void OnProducerReceiveData(Producer* producer, size_t len) = 0;
			virtual void OnProducerPaused(Producer* producer) = 0;
			virtual void OnProducerResumed(Producer* producer) = 0;
			virtual void OnProducerNewRtpStream(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
			virtual void OnProducerRtpStreamScore(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score,
				uint8_t previousScore) = 0;
			virtual void OnProducerRtcpSenderReport(
				Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
			// The packet is in its consumable form and is to be routed.
			virtual void OnProducerRtpPacketReceived(Producer* producer, RTC::RTP::Packet* packet) = 0;
			// The packet is serialized already.
			virtual void OnProducerSendRtcpPacket(Producer* producer, RTC::RTCP::Packet* packet) = 0;
			virtual void OnProducerNeedWorstRemoteFractionLost(
				Producer* producer, uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost) = 0;
		};

	protected:
		Producer(const std::string& producerId, const RTC::RtpParameters& receivedRtpParameters)
				: id(producerId), rtpParameters(receivedRtpParameters)
		{
		}

	public:
		Producer(const Producer&) = delete;
		Producer& operator=(const Producer&) = delete;
		virtual ~Producer() = default;

	public:
		// What the endpoint sends.
		const RTC::RtpParameters& GetRtpParameters() const { return this->rtpParameters; }
		virtual bool IsPaused() const = 0;
		// Until the concrete producer lands every producer here is audio.
		virtual RTC::Media::Kind GetKind() const { return RTC::Media::Kind::AUDIO; }
		// Each receive stream with its mapped (consumable) SSRC.
		virtual std::vector<std::pair<RTC::RTP::RtpStreamRecv*, uint32_t>> GetRtpStreams() const = 0;
		// One score per encoding.
		virtual const std::vector<uint8_t>* GetRtpStreamScores() const = 0;
		virtual void RequestKeyFrame(uint32_t mappedSsrc) = 0;

	public:
		const std::string id;

	private:
		RTC::RtpParameters rtpParameters;
	};
} // namespace RTC
