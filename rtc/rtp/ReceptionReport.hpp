#pragma once

#include <cstdint>

#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtcp/SenderReport.hpp"

namespace RTC::RTP
{
	// Receiver-report bookkeeping of one received SSRC (RFC 3550 section 6.4.1
	// and appendix A.3): loss since the previous report, the cumulative loss
	// put into reports, and the LSR/DLSR pair from the sender's last report.
	class ReceptionReport
	{
	public:
		// Fraction lost of one report interval, in 1/256, at most 255. The
		// intervals are signed: after a re-sync the expected count can fall, and
		// such an interval reports no loss rather than a wrapped fraction.
		static uint8_t ComputeFractionLost(int64_t expectedInterval, int64_t receivedInterval);

	public:
		// Takes the cumulative counts at a new report; returns the packets
		// expected since the previous one.
		int64_t Update(uint32_t expected, uint32_t received);
		void AddReportedLost(int32_t lost) { this->reportedLost += lost; }
		void ReceiveSenderReport(const RTC::RTCP::SenderReport* report);
		// Owned by the caller.
		RTC::RTCP::ReceiverReport* Build(
			uint32_t ssrc, uint8_t fractionLostToReport, uint32_t extendedMaxSeq, uint32_t jitter) const;

		// Cumulative, never negative.
		int32_t GetPacketsLost() const { return this->packetsLost; }
		// How the cumulative loss changed with the last Update (negative after
		// duplicates).
		int32_t GetLostSinceLastReport() const { return this->packetsLost - this->previousPacketsLost; }
		uint8_t GetFractionLost() const { return this->fractionLost; }

	private:
		uint32_t expectedAtLastReport { 0u };
		uint32_t receivedAtLastReport { 0u };
		int32_t packetsLost { 0 };
		int32_t previousPacketsLost { 0 };
		uint8_t fractionLost { 0u };
		int32_t reportedLost { 0 };
		uint32_t lastSrNtpMiddle { 0u };
		// 0: no sender report received.
		uint64_t lastSrArrivalMs { 0u };
	};
} // namespace RTC::RTP
