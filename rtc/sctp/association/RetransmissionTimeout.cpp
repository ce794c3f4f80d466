// Estimates the smoothed round-trip time and its variance from RTT samples, and derives the
// retransmission timeout from them within the configured minimum and maximum. Both srtt and rto
// start at initialRtoMs. The first accepted sample replaces srtt outright, and later samples are
// blended in with Alpha and Beta.
#define QV_CLASS "RTC::SCTP::RetransmissionTimeout"

#include "rtc/sctp/association/RetransmissionTimeout.hpp"

#include <algorithm>
#include <cmath>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	namespace
	{
		// RFC 9260 section 6.3.1: RTO.Alpha and RTO.Beta.
		constexpr double Alpha { 0.125 };
		constexpr double Beta { 0.25 };
	} // namespace

	RetransmissionTimeout::RetransmissionTimeout(const SctpOptions& options)
			: minRtoMs(options.minRtoMs), maxRtoMs(options.maxRtoMs), maxRttMs(options.maxRttMs),
				// The variance floor is kept in the same eighths as the variance itself.
				minRttVarianceMs(static_cast<uint64_t>(static_cast<double>(options.minRttVarianceMs) * 0.125)),
				srtt(static_cast<double>(options.initialRtoMs)),
				rto(static_cast<double>(options.initialRtoMs))
	{
	}

	void RetransmissionTimeout::ObserveRtt(uint64_t rttMs)
	{
		// A rejected sample changes nothing, so firstMeasurement stays set until a usable one
		// arrives.
		if (rttMs == 0u || rttMs > this->maxRttMs)
		{
			LogWarnTag(
				sctp, "skipping given unrealistic rttMs value %llu", static_cast<unsigned long long>(rttMs));

			return;
		}

		const auto rtt = static_cast<double>(rttMs);

		if (this->firstMeasurement)
		{
			this->srtt             = rtt;
			// For a first sample of 100 ms, srtt becomes 100 and rttvar 50. The result before
			// clamping is 100 + 4 × 50 = 300.
			this->rttvar           = rtt / 2.0;
			this->firstMeasurement = false;
		}
		else
		{
			// rttvar is updated first because it measures the sample against the previous srtt.
			// Example: srtt 100, rttvar 50, sample 200 gives rttvar 0.75 × 50 + 0.25 × 100 = 62.5,
			// then srtt 87.5 + 25 = 112.5.
			this->rttvar = (1.0 - Beta) * this->rttvar + Beta * std::abs(this->srtt - rtt);
			this->srtt   = (1.0 - Alpha) * this->srtt + Alpha * rtt;
		}

		// The floor is applied on both paths, after the first sample as well as after later ones.
		this->rttvar = std::max(this->rttvar, static_cast<double>(this->minRttVarianceMs));

		// Continuing the example: 112.5 + 4 × 62.5 = 362.5, before clamping to minRtoMs and
		// maxRtoMs.
		double value = this->srtt + 4.0 * this->rttvar;

		if (static_cast<double>(this->minRtoMs) > value)
		{
			value = static_cast<double>(this->minRtoMs);
		}
		else if (value > static_cast<double>(this->maxRtoMs))
		{
			value = static_cast<double>(this->maxRtoMs);
		}

		// std::round rounds halves away from zero, so 362.5 becomes a timeout of 363 ms.
		this->rto = std::round(value);
	}

	void RetransmissionTimeout::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::RetransmissionTimeout>");
		LogDump(indentation, "  min rto (ms): %llu", static_cast<unsigned long long>(this->minRtoMs));
		LogDump(indentation, "  max rto (ms): %llu", static_cast<unsigned long long>(this->maxRtoMs));
		LogDump(indentation, "  max rtt (ms): %llu", static_cast<unsigned long long>(this->maxRttMs));
		LogDump(
			indentation, "  min rtt variance (ms): %llu",
			static_cast<unsigned long long>(this->minRttVarianceMs));
		LogDump(indentation, "  rto (ms): %llu", static_cast<unsigned long long>(GetRtoMs()));
		LogDump(indentation, "  srtt (ms): %llu", static_cast<unsigned long long>(GetSrttMs()));
		LogDump(indentation, "</SCTP::RetransmissionTimeout>");
	}
} // namespace RTC::SCTP
