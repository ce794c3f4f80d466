#pragma once

#include <cstdint>

#include "rtc/sctp/association/SctpOptions.hpp"

namespace RTC::SCTP
{
	// Smoothed round-trip time and retransmission timeout from RTT samples
	// (RFC 9260 section 6.3.1), within the bounds of the association's options.
	class RetransmissionTimeout
	{
	public:
		explicit RetransmissionTimeout(const SctpOptions& options);

	public:
		void ObserveRtt(uint64_t rttMs);
		uint64_t GetRtoMs() const { return static_cast<uint64_t>(this->rto); }
		uint64_t GetSrttMs() const { return static_cast<uint64_t>(this->srtt); }
		void Dump(int indentation) const;

	private:
		const uint64_t minRtoMs;
		const uint64_t maxRtoMs;
		// Largest sample taken as real.
		const uint64_t maxRttMs;
		const uint64_t minRttVarianceMs;
		double srtt;
		double rttvar { 0.0 };
		// Always a whole number of milliseconds.
		double rto;
		bool firstMeasurement { true };
	};
} // namespace RTC::SCTP
