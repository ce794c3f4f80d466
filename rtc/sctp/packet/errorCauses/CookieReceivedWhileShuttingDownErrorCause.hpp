/*
 * Declares the error cause sent when a cookie arrives while shutting down. It is only the 4-byte
 * cause header with a fixed length and no fields of its own, so all behaviour comes from the
 * shared TLV base.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Cookie received while shutting down (RFC 9260 section 3.3.10.10).
	class CookieReceivedWhileShuttingDownErrorCause final
			: public ConcreteTLV<CookieReceivedWhileShuttingDownErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "CookieReceivedWhileShuttingDownErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN };
		static constexpr size_t HeaderLength { 4u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;
	};
} // namespace RTC::SCTP
