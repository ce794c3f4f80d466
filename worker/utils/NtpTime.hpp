#pragma once

#include <cmath>
#include <cstdint>

namespace Utils
{
	// NTP timestamp (RFC 5905): seconds and a 2^-32 s fraction. Every NTP value
	// the worker writes or compares comes from the loop clock, not wall time.
	struct NtpTime
	{
		uint32_t seconds { 0u };
		uint32_t fraction { 0u };
	};

	inline NtpTime MsToNtp(uint64_t ms)
	{
		NtpTime ntp;

		ntp.seconds = static_cast<uint32_t>(ms / 1000u);
		ntp.fraction =
			static_cast<uint32_t>((static_cast<double>(ms % 1000u) / 1000.0) * 4294967296.0 /* 2^32 */);

		return ntp;
	}

	inline uint64_t NtpToMs(NtpTime ntp)
	{
		const double fractionMs = static_cast<double>(ntp.fraction) * 1000.0 / 4294967296.0 /* 2^32 */;

		return uint64_t { ntp.seconds } * 1000u + static_cast<uint64_t>(std::llround(fractionMs));
	}

	// Compact form of RTCP LSR, DLSR and LRR fields (RFC 3550 section 6.4.1).
	inline uint32_t NtpMiddle32(NtpTime ntp)
	{
		return (ntp.seconds << 16) | (ntp.fraction >> 16);
	}

	// A delay in the 1/65536 s units of RTCP DLSR and DLRR fields (RFC 3550
	// section 6.4.1), whole seconds and the rest converted apart so that no
	// intermediate product overflows.
	inline uint32_t MsToCompactDelay(uint64_t ms)
	{
		return static_cast<uint32_t>(((ms / 1000u) << 16) + (((ms % 1000u) << 16) / 1000u));
	}

	// Round-trip time in ms from a report's LSR (or LRR) and DLSR (or DLRR)
	// against `nowMiddle32`, all in compact NTP form (RFC 3550 section 6.4.1,
	// RFC 3611 section 4.5): 0 when either field is 0 (nothing to measure) or
	// the difference is not positive. Signed, as the compact form wraps every
	// 18.2 hours of loop time.
	inline float
	CompactNtpRttMs(uint32_t nowMiddle32, uint32_t lastReport, uint32_t delaySinceLastReport)
	{
		if (lastReport == 0u || delaySinceLastReport == 0u)
		{
			return 0.0f;
		}

		const auto rtt = static_cast<int32_t>(nowMiddle32 - (lastReport + delaySinceLastReport));

		if (rtt <= 0)
		{
			return 0.0f;
		}

		const auto compact = static_cast<uint32_t>(rtt);

		return static_cast<float>(
			static_cast<double>(compact >> 16) * 1000.0 +
			(static_cast<double>(compact & 0xFFFFu) / 65536.0) * 1000.0);
	}
} // namespace Utils
