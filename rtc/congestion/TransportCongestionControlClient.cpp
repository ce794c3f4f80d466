// Drives send-side bandwidth estimation for one transport by wrapping a RtpTransportControllerSend
// built on a feedback-only GoogCc factory. The controller, pacer timer and padding generator are
// created lazily on the first TransportConnected. Until then most input methods return early, and
// ReceiveRtcpTransportFeedback only updates the local loss history. Outgoing packets are reported
// through InsertPacket and PacketSent, and receiver feedback through the Receive methods. The
// controller answers through OnTargetTransferRate, which stores availableBitrate and may notify
// the listener. Limits from the Set methods are merged in ApplyBitrateUpdates and pushed to the
// controller, and OnTimer rearms a one-shot timer after each processing step.
#define QV_CLASS "RTC::TransportCongestionControlClient"

#include "rtc/congestion/TransportCongestionControlClient.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"
#include "rtc/congestion/webrtc/RtpTransportControllerSend.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtp/ProbationGenerator.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	// initialAvailableBitrate is floored at MinBitrate, so 0 becomes 30000. The max and min limits
	// are stored as given, where a max of 0 means no limit.
	TransportCongestionControlClient::TransportCongestionControlClient(
		Listener* owner, BweType type, uint32_t initialAvailableBitrateBps,
		uint32_t maxOutgoingBitrateBps, uint32_t minOutgoingBitrateBps)
			: listener(owner), bweType(type),
				initialAvailableBitrate(std::max(initialAvailableBitrateBps, MinBitrate)),
				maxOutgoingBitrate(maxOutgoingBitrateBps), minOutgoingBitrate(minOutgoingBitrateBps)
	{
		webrtc::GoogCcFactoryConfig config;

		// Only transport-wide feedback moves the estimate: REMB and receiver
		// report loss and round trip are ignored by the controller.
		config.feedback_only = true;

		// Declared before rtpTransportControllerSend, so the language destroys it after the
		// controller that holds its raw pointer.
		this->controllerFactory =
			std::make_unique<webrtc::GoogCcNetworkControllerFactory>(std::move(config));
	}

	TransportCongestionControlClient::~TransportCongestionControlClient() = default;

	// Creates the controller on the first connection only; later reconnections reuse it and just
	// mark the network available again.
	void TransportCongestionControlClient::TransportConnected()
	{
		if (!this->rtpTransportControllerSend)
		{
			InitializeController();
		}

		this->rtpTransportControllerSend->OnNetworkAvailability(true);
	}

	void TransportCongestionControlClient::TransportDisconnected()
	{
		// Zeroing the desired bitrate and forcing the trend to 0 makes the next
		// ApplyBitrateUpdates fall back to initialAvailableBitrate as the maximum.
		this->bitrates.desiredBitrate = 0u;
		this->bitrates.effectiveDesiredBitrate = 0u;
		this->desiredBitrateTrend.ForceUpdate(0u, DepLibUV::NowMs());

		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->OnNetworkAvailability(false);
	}

	void TransportCongestionControlClient::InsertPacket(webrtc::RtpPacketSendInfo& packetInfo)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		// The pacer gets the packet size and the controller the full send record; both are skipped
		// before the first connection.
		this->rtpTransportControllerSend->packet_sender()->InsertPacket(packetInfo.length);
		this->rtpTransportControllerSend->OnAddPacket(packetInfo);
	}

	webrtc::PacedPacketInfo TransportCongestionControlClient::GetPacingInfo()
	{
		if (!this->rtpTransportControllerSend)
		{
			// Before the first connection a default-constructed PacedPacketInfo is returned.
			return {};
		}

		return this->rtpTransportControllerSend->packet_sender()->GetPacingInfo();
	}

	void TransportCongestionControlClient::PacketSent(
		const webrtc::RtpPacketSendInfo& packetInfo, int64_t nowMs)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		// Pairs the transport-wide sequence number with the send time, so the controller can match
		// it with later feedback for that number.
		const rtc::SentPacket sentPacket(packetInfo.transport_sequence_number, nowMs);

		this->rtpTransportControllerSend->OnSentPacket(sentPacket, packetInfo.length);
	}

	void TransportCongestionControlClient::ReceiveEstimatedBitrate(uint32_t bitrate)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->OnReceivedEstimatedBitrate(bitrate);
	}

	void TransportCongestionControlClient::ReceiveRtcpReceiverReport(
		const RTCP::ReceiverReportPacket* packet, float rtt, int64_t nowMs)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		// One report block per receiver report in the packet, all sharing the packet's sender
		// SSRC.
		std::vector<webrtc::RTCPReportBlock> reportBlocks;

		reportBlocks.reserve(packet->GetCount());

		for (auto it = packet->Begin(); it != packet->End(); ++it)
		{
			const RTCP::ReceiverReport* report = *it;
			webrtc::RTCPReportBlock block;

			block.sender_ssrc = packet->GetSsrc();
			block.source_ssrc = report->GetSsrc();
			block.fraction_lost = report->GetFractionLost();
			block.packets_lost = report->GetTotalLost();
			block.extended_highest_sequence_number = report->GetLastSeq();
			block.jitter = report->GetJitter();
			block.last_sender_report_timestamp = report->GetLastSenderReport();
			block.delay_since_last_sender_report = report->GetDelaySinceLastSenderReport();
			reportBlocks.push_back(block);
		}

		// The float round trip is truncated toward zero, e.g. 42.9 becomes 42.
		this->rtpTransportControllerSend->OnReceivedRtcpReceiverReport(
			reportBlocks, static_cast<int64_t>(rtt), nowMs);
	}

	void TransportCongestionControlClient::ReceiveRtcpTransportFeedback(
		const RTCP::FeedbackRtpTransportPacket* feedback)
	{
		// The loss history is updated even before the controller exists, so GetPacketLoss works
		// without a connection. Example: 10 statuses with 3 not received add a ratio of 0.3.
		const uint16_t statusCount = feedback->GetPacketStatusCount();

		if (statusCount > 0u)
		{
			const auto results = feedback->GetPacketResults();
			const auto lost = std::count_if(
				results.begin(), results.end(), [](const auto& result) { return !result.received; });

			UpdatePacketLoss(static_cast<double>(lost) / static_cast<double>(statusCount));
		}

		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->OnTransportFeedback(*feedback);
	}

	void TransportCongestionControlClient::SetMaxOutgoingBitrate(uint32_t maxBitrate)
	{
		this->maxOutgoingBitrate = maxBitrate;

		// Recomputes maxBitrate under the new limit and pushes it to the controller if one exists.
		ApplyBitrateUpdates();

		// A lower limit takes effect at once, without an event.
		if (this->maxOutgoingBitrate != 0u)
		{
			this->bitrates.availableBitrate =
				std::min(this->maxOutgoingBitrate, this->bitrates.availableBitrate);
		}
	}

	void TransportCongestionControlClient::SetMinOutgoingBitrate(uint32_t minBitrate)
	{
		this->minOutgoingBitrate = minBitrate;

		ApplyBitrateUpdates();
	}

	void TransportCongestionControlClient::SetDesiredBitrate(uint32_t desiredBitrate, bool force)
	{
		// With force the trend takes the new value at once; otherwise TrendCalculator::Update
		// decides it, so effectiveDesiredBitrate can differ from desiredBitrate.
		const uint64_t nowMs = DepLibUV::NowMs();

		if (force)
		{
			this->desiredBitrateTrend.ForceUpdate(desiredBitrate, nowMs);
		}
		else
		{
			this->desiredBitrateTrend.Update(desiredBitrate, nowMs);
		}

		this->bitrates.desiredBitrate = desiredBitrate;
		this->bitrates.effectiveDesiredBitrate = this->desiredBitrateTrend.GetValue();
		this->bitrates.minBitrate = std::max(this->minOutgoingBitrate, MinBitrate);
		// startBitrate is set only here, from the current estimate floored at MinBitrate;
		// ApplyBitrateUpdates sends it as the starting rate.
		this->bitrates.startBitrate = std::max(this->bitrates.availableBitrate, MinBitrate);

		ApplyBitrateUpdates();
	}

	void TransportCongestionControlClient::RescheduleNextAvailableBitrateEvent()
	{
		// Pushes the periodic event a full AvailableBitrateEventIntervalMs away; the first-event
		// and large-jump rules still apply.
		this->lastAvailableBitrateEventAtMs = DepLibUV::NowMs();
	}

	void TransportCongestionControlClient::InitializeController()
	{
		// Reached only from TransportConnected when no controller exists; the assertion stops a
		// second controller from replacing the first.
		Assert(this->rtpTransportControllerSend == nullptr, "transport controller already initialized");

		webrtc::BitrateConstraints constraints;

		constraints.min_bitrate_bps = 0;
		constraints.start_bitrate_bps = static_cast<int32_t>(this->initialAvailableBitrate);
		constraints.max_bitrate_bps = -1;

		this->rtpTransportControllerSend = std::make_unique<webrtc::RtpTransportControllerSend>(
			this, nullptr, this->controllerFactory.get(), constraints);
		this->rtpTransportControllerSend->RegisterTargetTransferRateObserver(this);
		// Created before the timer starts, since pacer processing in OnTimer can call
		// GeneratePadding, which asserts that it exists.
		this->probationGenerator = std::make_unique<RTP::ProbationGenerator>();
		this->rtpTransportControllerSend->EnablePeriodicAlrProbing(true);
		this->processTimer = std::make_unique<TimerHandle>(this);
		StartProcessTimer();
	}

	void TransportCongestionControlClient::ApplyBitrateUpdates()
	{
		// With no desired trend the maximum is initialAvailableBitrate. Example: initial 600000
		// and trend 1000000 give candidate max(600000, 1350000) = 1350000 and margin 135000. A
		// current maxBitrate of 1300000 lies inside 1215000..1485000 and is kept, while 1100000
		// would be replaced by 1350000.
		const uint32_t trend = this->desiredBitrateTrend.GetValue();
		uint32_t maxBitrate = this->initialAvailableBitrate;

		if (trend != 0u)
		{
			const auto candidate = std::max(
				this->initialAvailableBitrate,
				static_cast<uint32_t>(static_cast<float>(trend) * MaxBitrateIncrementFactor));
			const auto current = static_cast<float>(this->bitrates.maxBitrate);
			const auto margin = static_cast<float>(candidate) * MaxBitrateMarginFactor;

			// Small moves of the trend keep the current maximum.
			maxBitrate = current > static_cast<float>(candidate) - margin &&
											 current < static_cast<float>(candidate) + margin
										 ? this->bitrates.maxBitrate
										 : candidate;
		}

		if (this->maxOutgoingBitrate != 0u)
		{
			maxBitrate = std::min(maxBitrate, this->maxOutgoingBitrate);
		}

		// Padding is recomputed only when the maximum changes, e.g. 1350000 gives 1147500.
		if (maxBitrate != this->bitrates.maxBitrate)
		{
			this->bitrates.maxPaddingBitrate =
				static_cast<uint32_t>(static_cast<float>(maxBitrate) * MaxPaddingBitrateFactor);
			this->bitrates.maxBitrate = maxBitrate;
		}

		this->bitrates.minBitrate = std::max(this->minOutgoingBitrate, MinBitrate);

		// The local bitrates are still updated without a controller. They reach it only on a later
		// call made after TransportConnected.
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->SetAllocatedSendBitrateLimits(
			static_cast<int>(this->bitrates.minBitrate),
			static_cast<int>(this->bitrates.maxPaddingBitrate),
			static_cast<int>(this->bitrates.maxBitrate));

		webrtc::TargetRateConstraints constraints;

		constraints.at_time = webrtc::Timestamp::Millis(static_cast<int64_t>(DepLibUV::NowMs()));
		constraints.min_data_rate = webrtc::DataRate::BitsPerSec(this->bitrates.minBitrate);
		constraints.max_data_rate = webrtc::DataRate::BitsPerSec(this->bitrates.maxBitrate);
		constraints.starting_rate = webrtc::DataRate::BitsPerSec(this->bitrates.startBitrate);

		this->rtpTransportControllerSend->SetClientBitratePreferences(constraints);
	}

	void
	TransportCongestionControlClient::MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate)
	{
		// The first call returns before IsAvailableBitrateEventDue, so availableBitrateEventCalled
		// stays false until the second call, which then always notifies.
		const uint64_t nowMs = DepLibUV::NowMs();

		// The first call only starts the clock.
		if (this->lastAvailableBitrateEventAtMs == 0u)
		{
			this->lastAvailableBitrateEventAtMs = nowMs;

			return;
		}

		if (!IsAvailableBitrateEventDue(previousAvailableBitrate, nowMs))
		{
			return;
		}

		this->lastAvailableBitrateEventAtMs = nowMs;
		// The listener gets a reference to the client's own bitrates, not a copy.
		this->listener->OnTransportCongestionControlClientBitrates(this, this->bitrates);
	}

	bool TransportCongestionControlClient::IsAvailableBitrateEventDue(
		uint32_t previousAvailableBitrate, uint64_t nowMs)
	{
		// Example: from 1000000, a drop to 700000 is due (750000 > 700000) and a rise to 1600000
		// is due (above 1500000). Values such as 900000 or 1400000 wait for the one-second
		// interval.
		const uint32_t availableBitrate = this->bitrates.availableBitrate;

		if (!this->availableBitrateEventCalled)
		{
			this->availableBitrateEventCalled = true;

			return true;
		}

		if (nowMs - this->lastAvailableBitrateEventAtMs >= AvailableBitrateEventIntervalMs)
		{
			return true;
		}

		if (0.75 * previousAvailableBitrate > availableBitrate)
		{
			LogWarnTag(
				bwe, "high BWE value decrease detected, notifying the listener [now:%u, before:%u]",
				availableBitrate, previousAvailableBitrate);

			return true;
		}

		if (availableBitrate > 1.5 * previousAvailableBitrate)
		{
			LogDebugTag(
				bwe, "high BWE value increase detected, notifying the listener [now:%u, before:%u]",
				availableBitrate, previousAvailableBitrate);

			return true;
		}

		return false;
	}

	void TransportCongestionControlClient::UpdatePacketLoss(double packetLossRatio)
	{
		// Keeps at most PacketLossHistogramLength ratios, dropping the oldest first.
		if (this->packetLossHistory.size() == PacketLossHistogramLength)
		{
			this->packetLossHistory.pop_front();
		}

		this->packetLossHistory.push_back(packetLossRatio);

		// Newer values weigh more: 1, 2, ... from the oldest on.
		double weightedSum { 0.0 };
		double weights { 0.0 };
		double weight { 0.0 };

		for (const double ratio : this->packetLossHistory)
		{
			weight += 1.0;
			weightedSum += weight * ratio;
			weights += weight;
		}

		// weights is at least 1 because a value was just pushed. Example: a history of 0.1 then
		// 0.4 gives (1*0.1 + 2*0.4) / 3 = 0.3.
		this->packetLoss = weightedSum / weights;
	}

	void TransportCongestionControlClient::StartProcessTimer()
	{
		// The delay is the pacer's time until its next process, capped at the factory's process
		// interval (microseconds converted to rounded milliseconds). Any negative result becomes
		// 0, so the timer fires at once.
		const int64_t intervalMs =
			std::llround(this->controllerFactory->GetProcessInterval().us() / 1000.0);
		const int64_t delayMs = std::min(
			this->rtpTransportControllerSend->packet_sender()->TimeUntilNextProcess(), intervalMs);

		// A repeat of 0 makes the timer one-shot; OnTimer restarts it after each run.
		this->processTimer->Start(static_cast<uint64_t>(std::max<int64_t>(delayMs, 0)), 0u);
	}

	void TransportCongestionControlClient::SendPacket(
		RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo)
	{
		// Each packet released by the pacer goes straight to the listener with the pacing info it
		// was sent under.
		this->listener->OnTransportCongestionControlClientSendRtpPacket(this, packet, pacingInfo);
	}

	RTP::Packet* TransportCongestionControlClient::GeneratePadding(size_t size)
	{
		Assert(this->probationGenerator, "probation generator not initialized");

		return this->probationGenerator->GetNextPacket(size);
	}

	void TransportCongestionControlClient::OnTargetTransferRate(
		webrtc::TargetTransferRate targetTransferRate)
	{
		const int64_t targetBps = targetTransferRate.target_rate.bps();

		// The initial bitrate counts only until the first event.
		if (this->availableBitrateEventCalled && targetBps == int64_t { this->initialAvailableBitrate })
		{
			return;
		}

		// The previous value is kept so that a large jump can be detected. The target is clamped
		// into uint32 range, so a negative one becomes 0.
		const uint32_t previousAvailableBitrate = this->bitrates.availableBitrate;

		this->bitrates.availableBitrate = static_cast<uint32_t>(
			std::clamp<int64_t>(targetBps, 0, std::numeric_limits<uint32_t>::max()));

		MayEmitAvailableBitrateEvent(previousAvailableBitrate);
	}

	void TransportCongestionControlClient::OnTimer(TimerHandle* timer)
	{
		if (timer != this->processTimer.get())
		{
			return;
		}

		// Controller and pacer are processed, then the timer is rearmed. The estimate is then
		// compared with itself, so from here only the interval or first-event rule can notify.
		this->rtpTransportControllerSend->Process();
		this->rtpTransportControllerSend->packet_sender()->Process();
		StartProcessTimer();
		MayEmitAvailableBitrateEvent(this->bitrates.availableBitrate);
	}
} // namespace RTC
