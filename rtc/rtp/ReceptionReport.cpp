/*
 * Keeps the loss and timing state that a receiver report for one SSRC needs. Update is called once
 * per report with the cumulative expected and received counts: it saves the previous cumulative
 * loss, makes the new counts the baseline for the next interval and derives the fraction lost from
 * the difference. ReceiveSenderReport records when the last sender report arrived and its middle
 * NTP bits, and Build combines these with the externally accumulated reported loss to fill a new
 * report.
 */
#include "rtc/rtp/ReceptionReport.hpp"

#include <algorithm>
#include <cmath>

#include "worker/DepLibUV.hpp"
#include "worker/utils/NtpTime.hpp"

namespace RTC::RTP
{
	uint8_t ReceptionReport::ComputeFractionLost(int64_t expectedInterval, int64_t receivedInterval)
	{
		const int64_t lostInterval = expectedInterval - receivedInterval;

		if (expectedInterval <= 0 || lostInterval <= 0)
		{
			return 0u;
		}

		// Example: 100 expected and 90 received give 10 lost, and 10 * 256 / 100 = 25.6 rounds to
		// 26.
		const long fraction =
			std::lround(static_cast<double>(lostInterval * 256) / static_cast<double>(expectedInterval));

		// 256 (everything lost, or nearly) has no 8-bit form; cut to 8 bits it
		// would read as no loss at all.
		return static_cast<uint8_t>(std::min(fraction, 255L));
	}

	int64_t ReceptionReport::Update(uint32_t expected, uint32_t received)
	{
		const int64_t expectedInterval = int64_t { expected } - this->expectedAtLastReport;
		const int64_t receivedInterval = int64_t { received } - this->receivedAtLastReport;

		this->previousPacketsLost = this->packetsLost;
		// When duplicates push the received count past the expected count, the cumulative loss is
		// clamped to 0.
		this->packetsLost = received < expected ? static_cast<int32_t>(expected - received) : 0;
		this->expectedAtLastReport = expected;
		this->receivedAtLastReport = received;
		this->fractionLost = ComputeFractionLost(expectedInterval, receivedInterval);

		return expectedInterval;
	}

	void ReceptionReport::ReceiveSenderReport(const RTC::RTCP::SenderReport* report)
	{
		this->lastSrArrivalMs = DepLibUV::NowMs();
		this->lastSrNtpMiddle = Utils::NtpMiddle32({ report->GetNtpSec(), report->GetNtpFrac() });
	}

	RTC::RTCP::ReceiverReport* ReceptionReport::Build(
		uint32_t ssrc, uint8_t fractionLostToReport, uint32_t extendedMaxSeq, uint32_t jitter) const
	{
		auto* report = new RTC::RTCP::ReceiverReport();

		report->SetSsrc(ssrc);
		report->SetFractionLost(fractionLostToReport);
		report->SetTotalLost(this->reportedLost);
		report->SetLastSeq(extendedMaxSeq);
		report->SetJitter(jitter);

		// The LSR and DLSR fields are only filled once a sender report has arrived.
		if (this->lastSrArrivalMs != 0u)
		{
			report->SetLastSenderReport(this->lastSrNtpMiddle);
			// DLSR is the time from that report's arrival to now, in compact delay units.
			report->SetDelaySinceLastSenderReport(
				Utils::MsToCompactDelay(DepLibUV::NowMs() - this->lastSrArrivalMs));
		}

		return report;
	}
} // namespace RTC::RTP
