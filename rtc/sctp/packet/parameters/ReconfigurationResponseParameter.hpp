/*
 * Declares the re-configuration response: response sequence number at offset 4, a 32-bit result
 * code at 8 and, only when the value is exactly 8 bytes, the sender's and receiver's next TSNs at
 * 12 and 16.
 */
#pragma once

#include <string>
#include <unordered_map>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Re-configuration response (RFC 6525 section 4.4), with the optional pair
	// of next TSNs.
	class ReconfigurationResponseParameter final
			: public ConcreteTLV<ReconfigurationResponseParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "ReconfigurationResponseParameter" };
		static constexpr ParameterType Type { ParameterType::RECONFIGURATION_RESPONSE };
		static constexpr size_t HeaderLength { 12u };
		static constexpr size_t NextTsnsLength { 8u };

		// Codes as carried in the 32-bit result field; GetResult casts any received value in, and
		// values not listed here print as UNKNOWN.
		enum class Result : uint32_t
		{
			SUCCESS_NOTHING_TO_DO = 0,
			SUCCESS_PERFORMED = 1,
			DENIED = 2,
			ERROR_WRONG_SSN = 3,
			ERROR_REQUEST_ALREADY_IN_PROGRESS = 4,
			ERROR_BAD_SEQUENCE_NUMBER = 5,
			IN_PROGRESS = 6
		};

	public:
		static const std::unordered_map<Result, std::string> Result2String;

	public:
		static const std::string& ResultToString(Result result);
		static bool IsValidLengthField(uint16_t lengthField);

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetReconfigurationResponseSequenceNumber() const { return Read32(4); }
		Result GetResult() const { return static_cast<Result>(Read32(8)); }
		bool HasNextTsns() const { return GetVariableLengthValueLength() == NextTsnsLength; }
		// Both TSN getters return 0 when the pair is absent, so a real TSN of 0 is told apart only
		// by HasNextTsns.
		uint32_t GetSenderNextTsn() const { return HasNextTsns() ? Read32(12) : 0u; }
		uint32_t GetReceiverNextTsn() const { return HasNextTsns() ? Read32(16) : 0u; }
		void SetReconfigurationResponseSequenceNumber(uint32_t value) { Write32(4, value); }
		void SetResult(Result result) { Write32(8, static_cast<uint32_t>(result)); }
		void SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn);
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
