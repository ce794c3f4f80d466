/*
 * Declares the fixed 8-byte zero checksum acceptable parameter, whose only field is the 32-bit
 * alternate error detection method at offset 4, read and written through a typed enum.
 */
#pragma once

#include <string>
#include <unordered_map>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Zero checksum acceptable (RFC 9653 section 4): the sender accepts packets
	// with a zero checksum when the named alternate method protects them.
	class ZeroChecksumAcceptableParameter final
			: public ConcreteTLV<ZeroChecksumAcceptableParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "ZeroChecksumAcceptableParameter" };
		static constexpr ParameterType Type { ParameterType::ZERO_CHECKSUM_ACCEPTABLE };
		// 4 bytes of type and length plus the 32-bit method field.
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

		// Codes as carried in the 32-bit field; GetAlternateErrorDetectionMethod casts any
		// received value in, whether it is listed here or not.
		enum class AlternateErrorDetectionMethod : uint32_t
		{
			NONE = 0,
			SCTP_OVER_DTLS = 1
		};

	public:
		static const std::unordered_map<AlternateErrorDetectionMethod, std::string>
			AlternateErrorDetectionMethod2String;

	public:
		static const std::string&
		AlternateErrorDetectionMethodToString(AlternateErrorDetectionMethod method);

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		AlternateErrorDetectionMethod GetAlternateErrorDetectionMethod() const
		{
			return static_cast<AlternateErrorDetectionMethod>(Read32(4));
		}
		void SetAlternateErrorDetectionMethod(AlternateErrorDetectionMethod method)
		{
			Write32(4, static_cast<uint32_t>(method));
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
