// Dumps the cookie's length and presence, and builds this stack's own state cookie directly inside
// the parameter's buffer.
#define QV_CLASS "RTC::SCTP::StateCookieParameter"

#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"

#include "rtc/sctp/packet/StateCookie.hpp"
#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void StateCookieParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  cookie length: %hu (has cookie: %s)", GetCookieLength(),
			HasCookie() ? "yes" : "no");
	}

	void StateCookieParameter::WriteStateCookieInPlace(
		uint32_t localVerificationTag, uint32_t remoteVerificationTag, uint32_t localInitialTsn,
		uint32_t remoteInitialTsn, uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
		const NegotiatedCapabilities& negotiatedCapabilities)
	{
		// The cookie is written straight after the 4-byte header, with whatever room remains in
		// the buffer as its capacity; only after that is the value length set to the cookie's
		// fixed length.
		StateCookie::Write(
			GetVariableLengthValuePointer(), GetBufferLength() - HeaderLength, localVerificationTag,
			remoteVerificationTag, localInitialTsn, remoteInitialTsn,
			remoteAdvertisedReceiverWindowCredit, tieTag, negotiatedCapabilities);
		SetVariableLengthValueLength(StateCookie::StateCookieLength);
	}
} // namespace RTC::SCTP
