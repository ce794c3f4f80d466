// Estimates a send-side available bitrate from transport-wide feedback. RtpPacketSent records each
// sent packet by its wide sequence number within a window of recent packets and feeds the
// send-rate trackers. ReceiveRtcpTransportFeedback matches each received result to a recorded
// packet and adds it to a per-feedback or a cumulative result, by the packet's perFeedback flag.
// Results holding enough packets go to EstimateAvailableBitrate, which moves the bitrate and tells
// the listener. TransportConnected starts from the initial bitrate; TransportDisconnected zeroes
// it and drops all recorded packets and results.
#define QV_CLASS "RTC::SenderBandwidthEstimator"

#include "rtc/congestion/SenderBandwidthEstimator.hpp"

#include <algorithm>

#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "worker/DepLibUV.hpp"

namespace RTC
{
	void SenderBandwidthEstimator::CummulativeResult::AddPacket(
		size_t size, int64_t sentAtMs, int64_t receivedAtMs)
	{
		// The first packet sets both ends of each span, so the zeros of a reset result never enter
		// the min and max.
		if (this->numPackets == 0u)
		{
			this->firstPacketSentAtMs = sentAtMs;
			this->lastPacketSentAtMs = sentAtMs;
			this->firstPacketReceivedAtMs = receivedAtMs;
			this->lastPacketReceivedAtMs = receivedAtMs;
		}
		else
		{
			this->firstPacketSentAtMs = std::min(this->firstPacketSentAtMs, sentAtMs);
			this->lastPacketSentAtMs = std::max(this->lastPacketSentAtMs, sentAtMs);
			this->firstPacketReceivedAtMs = std::min(this->firstPacketReceivedAtMs, receivedAtMs);
			this->lastPacketReceivedAtMs = std::max(this->lastPacketReceivedAtMs, receivedAtMs);
		}

		this->numPackets++;
		this->totalSize += size;
	}

	SenderBandwidthEstimator::SenderBandwidthEstimator(Listener* owner, uint32_t initialBitrate)
			: listener(owner), initialAvailableBitrate(initialBitrate)
	{
	}

	void SenderBandwidthEstimator::TransportConnected()
	{
		this->availableBitrate = this->initialAvailableBitrate;
		this->lastAvailableBitrateEventAtMs = DepLibUV::NowMs();
	}

	void SenderBandwidthEstimator::TransportDisconnected()
	{
		this->availableBitrate = 0u;
		this->sentInfos.clear();
		this->cumulativeResult.Reset();
	}

	void SenderBandwidthEstimator::RtpPacketSent(const SentInfo& sentInfo)
	{
		// The lowest sequence kept, with wraparound: wideSeq 5000 gives 3001, wideSeq 100 gives
		// 63637; older entries are erased from the front.
		const auto oldest = static_cast<uint16_t>(sentInfo.wideSeq - (SentInfosWindow - 1u));

		while (!this->sentInfos.empty() &&
					 SeqManager<uint16_t>::IsSeqLowerThan(this->sentInfos.begin()->first, oldest))
		{
			this->sentInfos.erase(this->sentInfos.begin());
		}

		// A sequence number sent again replaces its earlier entry.
		this->sentInfos.insert_or_assign(sentInfo.wideSeq, sentInfo);

		this->sendTransmission.Update(sentInfo.size, sentInfo.sentAtMs);
		this->sendTransmissionTrend.Update(
			this->sendTransmission.GetRate(sentInfo.sentAtMs), sentInfo.sentAtMs);
	}

	void SenderBandwidthEstimator::ReceiveRtcpTransportFeedback(
		const RTCP::FeedbackRtpTransportPacket* feedback)
	{
		const auto nowMs = static_cast<int64_t>(DepLibUV::NowMs());
		const int64_t elapsed = nowMs - this->cumulativeResult.firstPacketSentAtMs;

		// A cumulative result whose first send lies more than 1000 ms back is dropped without
		// evaluation.
		if (elapsed > MaxCumulativeElapsedMs)
		{
			this->cumulativeResult.Reset();
		}

		for (const auto& result : feedback->GetPacketResults())
		{
			// Lost packets, and packets outside the window or never registered, add nothing.
			if (!result.received)
			{
				continue;
			}

			const auto it = this->sentInfos.find(result.sequenceNumber);

			if (it == this->sentInfos.end())
			{
				continue;
			}

			const SentInfo& sentInfo = it->second;
			CummulativeResult& target =
				sentInfo.perFeedback ? this->feedbackResult : this->cumulativeResult;

			target.AddPacket(sentInfo.size, static_cast<int64_t>(sentInfo.sentAtMs), result.receivedAtMs);
		}

		// A single packet spans no time, so at least two are needed; the per-feedback result is
		// cleared after every feedback either way.
		if (this->feedbackResult.numPackets > 1u)
		{
			EstimateAvailableBitrate(this->feedbackResult);
		}

		this->feedbackResult.Reset();

		// The cumulative result is evaluated once its first send lies at least 100 ms back and it
		// holds 20 packets, then restarts.
		if (
			elapsed >= MinCumulativeElapsedMs &&
			this->cumulativeResult.numPackets >= MinCumulativePackets)
		{
			EstimateAvailableBitrate(this->cumulativeResult);
			this->cumulativeResult.Reset();
		}
	}

	void SenderBandwidthEstimator::EstimateAvailableBitrate(const CummulativeResult& result)
	{
		const uint32_t previousAvailableBitrate = this->availableBitrate;
		const int64_t sentSpanMs = result.lastPacketSentAtMs - result.firstPacketSentAtMs;
		const int64_t receivedSpanMs = result.lastPacketReceivedAtMs - result.firstPacketReceivedAtMs;
		// Bytes per ms times 8000 is bps; the product wraps at 32 bits.
		const uint32_t sendBitrate =
			static_cast<uint32_t>(
				result.totalSize / static_cast<uint64_t>(std::max<int64_t>(sentSpanMs, 1))) *
			8000u;
		const uint32_t receiveBitrate =
			static_cast<uint32_t>(
				result.totalSize / static_cast<uint64_t>(std::max<int64_t>(receivedSpanMs, 1))) *
			8000u;
		// Example: 100000 bytes sent over 100 ms and received over 125 ms give 8000000 and 6400000
		// bps, ratio 0.8.
		const double ratio = static_cast<double>(receiveBitrate) / static_cast<double>(sendBitrate);
		const uint32_t candidate = std::min(sendBitrate, receiveBitrate);

		// Inside the band the estimate only rises to the lower rate (6400000 above); outside it,
		// the estimate is capped at that rate.
		if (ratio >= MinStableRatio && ratio <= MaxStableRatio)
		{
			this->availableBitrate = std::max(this->availableBitrate, candidate);
		}
		else
		{
			this->availableBitrate = std::min(this->availableBitrate, candidate);
		}

		// The listener hears both the new and the previous bitrate on every evaluation, even when
		// unchanged.
		this->listener->OnAvailableBitrateEstimated(
			this, this->availableBitrate, previousAvailableBitrate);
	}

	void SenderBandwidthEstimator::RescheduleNextAvailableBitrateEvent()
	{
		this->lastAvailableBitrateEventAtMs = DepLibUV::NowMs();
	}
} // namespace RTC
