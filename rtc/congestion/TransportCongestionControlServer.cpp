// Runs the receive side of bandwidth estimation for one transport, in one of two modes fixed at
// construction. With TRANSPORT_CC, IncomingPacket records the arrival time of each transport-wide
// sequence number. A 100 ms timer turns the entries from the start number onward into feedback
// packets, advancing that number and feeding the loss average after each packet sent; old arrival
// times are pruned as new packets arrive. With REMB, abs-send-time packets go to an estimator that
// calls back OnRembServerAvailableBitrate, which sends a capped REMB. A maximum incoming bitrate
// is also signalled through separate limitation REMBs.
#define QV_CLASS "RTC::TransportCongestionControlServer"

#include "rtc/congestion/TransportCongestionControlServer.hpp"

#include <algorithm>

#include "rtc/congestion/webrtc/RemoteBitrateEstimatorAbsSendTime.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	using AddPacketOutcome = RTCP::FeedbackRtpTransportPacket::AddPacketOutcome;

	TransportCongestionControlServer::TransportCongestionControlServer(
		Listener* owner, BweType type, size_t maxPacketLen)
			: listener(owner), bweType(type), maxRtcpPacketLen(maxPacketLen)
	{
		// Only what the chosen mode needs is created: the feedback packet and timer for
		// TRANSPORT_CC, the estimator for REMB.
		switch (this->bweType)
		{
			case BweType::TRANSPORT_CC:
			{
				ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
				this->transportCcFeedbackSendPeriodicTimer = std::make_unique<TimerHandle>(this);

				break;
			}

			case BweType::REMB:
			{
				this->rembServer = std::make_unique<webrtc::RemoteBitrateEstimatorAbsSendTime>(this);

				break;
			}
		}
	}

	TransportCongestionControlServer::~TransportCongestionControlServer() = default;

	void TransportCongestionControlServer::TransportConnected()
	{
		if (this->bweType != BweType::TRANSPORT_CC)
		{
			return;
		}

		// The first feedback tick comes 100 ms after connection, then one every 100 ms.
		this->transportCcFeedbackSendPeriodicTimer->Start(
			TransportCcFeedbackSendIntervalMs, TransportCcFeedbackSendIntervalMs);
	}

	void TransportCongestionControlServer::TransportDisconnected()
	{
		if (this->bweType != BweType::TRANSPORT_CC)
		{
			return;
		}

		this->transportCcFeedbackSendPeriodicTimer->Stop();
		// The arrival times and the start number stay: what arrives meanwhile is
		// reported after reconnection.
		ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
	}

	void TransportCongestionControlServer::IncomingPacket(uint64_t nowMs, const RTP::Packet* packet)
	{
		switch (this->bweType)
		{
			case BweType::TRANSPORT_CC:
			{
				uint16_t wideSeqNumber { 0u };

				if (!packet->ReadTransportWideCc01(wideSeqNumber))
				{
					return;
				}

				// A duplicate keeps its first arrival time.
				if (!this->mapPacketArrivalTimes.try_emplace(wideSeqNumber, nowMs).second)
				{
					return;
				}

				// A number older than the next feedback's start is reported there too.
				if (
					!this->transportWideSeqNumberReceived ||
					SeqManager<uint16_t>::IsSeqLowerThan(
						wideSeqNumber, this->transportCcFeedbackWideSeqNumStart))
				{
					this->transportCcFeedbackWideSeqNumStart = wideSeqNumber;
				}

				this->transportWideSeqNumberReceived = true;

				// Prunes expired entries older than this packet's number, never past the start
				// entry.
				MayDropOldPacketArrivalTimes(wideSeqNumber, nowMs);

				// These SSRCs are read only when ResetTransportCcFeedback creates the next
				// feedback packet, so one already being built keeps the earlier values.
				this->transportCcFeedbackSenderSsrc = 0u;
				this->transportCcFeedbackMediaSsrc = packet->GetSsrc();

				// The transport-wide path is the only caller here, so limitation REMBs follow the
				// flow of incoming packets.
				MaySendLimitationRembFeedback(nowMs);

				break;
			}

			case BweType::REMB:
			{
				uint32_t absSendTime { 0u };

				if (!packet->ReadAbsSendTime(absSendTime))
				{
					return;
				}

				this->rembServer->IncomingPacket(
					static_cast<int64_t>(nowMs), packet->GetPayloadLength(), *packet, absSendTime);

				break;
			}
		}
	}

	void TransportCongestionControlServer::SetMaxIncomingBitrate(uint32_t bitrate)
	{
		const uint32_t previousMaxIncomingBitrate = this->maxIncomingBitrate;

		this->maxIncomingBitrate = bitrate;

		// Tell the sender at once that the limit is gone.
		if (previousMaxIncomingBitrate != 0u && this->maxIncomingBitrate == 0u)
		{
			// A full counter lets MaySendLimitationRembFeedback skip its interval check and send
			// the first unlimited REMB at once.
			this->unlimitedRembCounter = UnlimitedRembNumPackets;

			MaySendLimitationRembFeedback(DepLibUV::NowMs());
		}
	}

	void TransportCongestionControlServer::FillAndSendTransportCcFeedback()
	{
		if (!this->transportWideSeqNumberReceived || this->mapPacketArrivalTimes.empty())
		{
			return;
		}

		// Entries below the start were already reported; lower_bound follows the map's wraparound
		// order.
		auto it = this->mapPacketArrivalTimes.lower_bound(this->transportCcFeedbackWideSeqNumStart);

		if (it == this->mapPacketArrivalTimes.end())
		{
			return;
		}

		for (; it != this->mapPacketArrivalTimes.end(); ++it)
		{
			const uint16_t seqNumber = it->first;
			const uint64_t arrivalTimeMs = it->second;

			if (!this->transportCcFeedbackPacket->IsBaseSet())
			{
				// Numbers between the start and this entry are reported as lost.
				this->transportCcFeedbackPacket->SetBase(
					this->transportCcFeedbackWideSeqNumStart, arrivalTimeMs);
			}

			switch (this->transportCcFeedbackPacket->AddPacket(
				seqNumber, arrivalTimeMs, this->maxRtcpPacketLen))
			{
				case AddPacketOutcome::ADDED:
				{
					// A full feedback is sent, and the next one starts right after its latest
					// number.
					if (this->transportCcFeedbackPacket->GetPacketStatusCount() >= MaxPacketStatusCount)
					{
						SendAndResetTransportCcFeedback();
					}

					break;
				}

				case AddPacketOutcome::SIZE_EXCEEDED:
				{
					// Sending moves the start to the latest reported number plus one, so the new
					// base begins there and this entry is added again to the fresh packet.
					SendAndResetTransportCcFeedback();

					this->transportCcFeedbackPacket->SetBase(
						this->transportCcFeedbackWideSeqNumStart, arrivalTimeMs);
					this->transportCcFeedbackPacket->AddPacket(
						seqNumber, arrivalTimeMs, this->maxRtcpPacketLen);

					break;
				}

				case AddPacketOutcome::OUT_OF_RANGE:
				{
					// Too many numbers missing since the previous entry, or an arrival too far
					// from it, to fit one feedback. Report what the feedback holds and resume
					// from this entry; otherwise the start never moves, no feedback goes out
					// again and the arrival times are never pruned.
					const auto* feedback = this->transportCcFeedbackPacket.get();
					// A latest number one below the base is taken as a feedback holding no
					// packets. Such a feedback is reset instead of sent, so the count does not
					// move.
					const bool hasPackets = feedback->GetLatestSequenceNumber() !=
																	static_cast<uint16_t>(feedback->GetBaseSequenceNumber() - 1u);

					if (hasPackets)
					{
						SendAndResetTransportCcFeedback();
					}
					else
					{
						ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
					}

					this->transportCcFeedbackWideSeqNumStart = seqNumber;
					this->transportCcFeedbackPacket->SetBase(
						this->transportCcFeedbackWideSeqNumStart, arrivalTimeMs);
					this->transportCcFeedbackPacket->AddPacket(
						seqNumber, arrivalTimeMs, this->maxRtcpPacketLen);

					break;
				}
			}
		}

		// Sends whatever the loop left in the packet under construction.
		SendAndResetTransportCcFeedback();
	}

	bool TransportCongestionControlServer::SendTransportCcFeedback()
	{
		auto* feedback = this->transportCcFeedbackPacket.get();

		feedback->Finish();

		if (!feedback->IsSerializable())
		{
			LogWarnTag(rtcp, "couldn't send feedback-cc packet because it is not serializable");

			return false;
		}

		const uint16_t latestWideSeqNumber = feedback->GetLatestSequenceNumber();

		this->listener->OnTransportCongestionControlServerSendRtcpPacket(this, feedback);

		const size_t statusCount = feedback->GetPacketStatusCount();

		// Each sent feedback adds one loss ratio, the share of its statuses not received.
		if (statusCount != 0u)
		{
			const auto results = feedback->GetPacketResults();
			const auto lost = std::count_if(
				results.begin(), results.end(), [](const auto& result) { return !result.received; });

			UpdatePacketLoss(static_cast<double>(lost) / static_cast<double>(statusCount));
		}

		// The cast wraps 65535 to 0. A failed send returns before this line, so the same range is
		// tried again at the next tick.
		this->transportCcFeedbackWideSeqNumStart = static_cast<uint16_t>(latestWideSeqNumber + 1u);

		return true;
	}

	void TransportCongestionControlServer::ResetTransportCcFeedback(uint8_t feedbackPacketCount)
	{
		// The fresh packet carries the SSRCs last recorded by IncomingPacket and the given count.
		this->transportCcFeedbackPacket = std::make_unique<RTCP::FeedbackRtpTransportPacket>(
			this->transportCcFeedbackSenderSsrc, this->transportCcFeedbackMediaSsrc);
		this->transportCcFeedbackPacket->SetFeedbackPacketCount(feedbackPacketCount);
	}

	void TransportCongestionControlServer::SendAndResetTransportCcFeedback()
	{
		// The count numbers the feedbacks actually sent.
		if (SendTransportCcFeedback())
		{
			// The count is a uint8_t, so it wraps from 255 to 0.
			++this->transportCcFeedbackPacketCount;
		}

		ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
	}

	void
	TransportCongestionControlServer::MayDropOldPacketArrivalTimes(uint16_t seqNumber, uint64_t nowMs)
	{
		// Skipping here keeps the expiry subtraction from wrapping during the first 500 ms of the
		// clock.
		if (nowMs < PacketArrivalTimestampWindowMs)
		{
			return;
		}

		// Never past the next feedback's start entry, so that nothing unreported is
		// dropped.
		const uint64_t expiryMs = nowMs - PacketArrivalTimestampWindowMs;

		// Walks from the oldest entry and stops at the first one that is the start entry, not
		// older than seqNumber, or newer than the expiry. Example: at now 2000 the expiry is 1500,
		// so an older entry that arrived at 1400 is erased, and one at 1600 stops the walk.
		for (auto it = this->mapPacketArrivalTimes.begin(); it != this->mapPacketArrivalTimes.end();)
		{
			if (
				it->first == this->transportCcFeedbackWideSeqNumStart ||
				!SeqManager<uint16_t>::IsSeqLowerThan(it->first, seqNumber) || it->second > expiryMs)
			{
				break;
			}

			it = this->mapPacketArrivalTimes.erase(it);
		}
	}

	void TransportCongestionControlServer::MaySendLimitationRembFeedback(uint64_t nowMs)
	{
		// A limit set again cancels the pending unlimited REMBs.
		if (this->unlimitedRembCounter > 0u && this->maxIncomingBitrate != 0u)
		{
			this->unlimitedRembCounter = 0u;
		}

		// With REMB every estimate carries the limit; only its clearing is sent here.
		if (this->bweType == BweType::REMB)
		{
			if (this->unlimitedRembCounter == 0u)
			{
				return;
			}
		}
		else if (this->maxIncomingBitrate == 0u && this->unlimitedRembCounter == 0u)
		{
			return;
		}

		// A counter just set to UnlimitedRembNumPackets bypasses the interval. Otherwise REMBs are
		// spaced by more than 1500 ms: one sent at 1000 blocks until 2501.
		if (
			this->unlimitedRembCounter != UnlimitedRembNumPackets &&
			nowMs - this->limitationRembSentAtMs <= LimitationRembIntervalMs)
		{
			return;
		}

		// Sends the limit, or 0 while clearing it, with no SSRCs.
		SendRemb(this->maxIncomingBitrate, {});

		this->limitationRembSentAtMs = nowMs;

		if (this->unlimitedRembCounter > 0u)
		{
			--this->unlimitedRembCounter;
		}
	}

	void
	TransportCongestionControlServer::SendRemb(uint64_t bitrate, const std::vector<uint32_t>& ssrcs)
	{
		// Both SSRC fields are 0. The packet is serialized into the shared buffer before the
		// listener sees it.
		RTCP::FeedbackPsRembPacket packet(0u, 0u);

		packet.SetBitrate(bitrate);
		packet.SetSsrcs(ssrcs);
		packet.Serialize(RTCP::SerializationBuffer);

		this->listener->OnTransportCongestionControlServerSendRtcpPacket(this, &packet);
	}

	void TransportCongestionControlServer::UpdatePacketLoss(double lossRatio)
	{
		// Same 24-entry weighted mean as on the send side: the oldest weighs 1 and each newer
		// entry 1 more.
		if (this->packetLossHistory.size() == PacketLossHistogramLength)
		{
			this->packetLossHistory.pop_front();
		}

		this->packetLossHistory.push_back(lossRatio);

		// Weighted mean, the newest weighing most.
		double weightedSum { 0.0 };
		double weights { 0.0 };
		double weight { 1.0 };

		for (const double loss : this->packetLossHistory)
		{
			weightedSum += weight * loss;
			weights += weight;
			weight += 1.0;
		}

		this->packetLoss = weightedSum / weights;
	}

	void TransportCongestionControlServer::OnRembServerAvailableBitrate(
		const webrtc::RemoteBitrateEstimator* /*remoteBitrateEstimator*/,
		const std::vector<uint32_t>& ssrcs, uint32_t estimatedBitrate)
	{
		// Stores the raw estimate, while the REMB sent is capped by a non-zero maxIncomingBitrate,
		// e.g. 2000000 goes out as 1500000 under that limit.
		this->availableBitrate = estimatedBitrate;

		const uint32_t bitrate = this->maxIncomingBitrate != 0u
															 ? std::min(estimatedBitrate, this->maxIncomingBitrate)
															 : estimatedBitrate;

		SendRemb(bitrate, ssrcs);
	}

	void TransportCongestionControlServer::OnTimer(TimerHandle* timer)
	{
		// Only the feedback timer is handled; any other timer is ignored.
		if (timer == this->transportCcFeedbackSendPeriodicTimer.get())
		{
			FillAndSendTransportCcFeedback();
		}
	}
} // namespace RTC
