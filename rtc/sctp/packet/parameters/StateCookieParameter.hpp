#pragma once

#include "rtc/sctp/association/NegotiatedCapabilities.hpp"
#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// State cookie (RFC 9260 section 3.3.3): opaque to the peer, which echoes it in COOKIE ECHO.
	class StateCookieParameter final : public ConcreteTLV<StateCookieParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "StateCookieParameter" };
		static constexpr ParameterType Type { ParameterType::STATE_COOKIE };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		virtual bool HasCookie() const { return HasVariableLengthValue(); }
		const uint8_t* GetCookie() const { return GetVariableLengthValue(); }
		uint16_t GetCookieLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		// Replaces the whole value; length 0 removes it.
		void SetCookie(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
		// Writes this stack's 44-byte state cookie as the value.
		void WriteStateCookieInPlace(
			uint32_t localVerificationTag, uint32_t remoteVerificationTag, uint32_t localInitialTsn,
			uint32_t remoteInitialTsn, uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
			const NegotiatedCapabilities& negotiatedCapabilities);
	};
} // namespace RTC::SCTP
