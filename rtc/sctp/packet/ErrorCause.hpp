#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "rtc/sctp/packet/TLV.hpp"

namespace RTC::SCTP
{
	// Base of the error causes that ABORT and ERROR chunks carry (RFC 9260
	// section 3.3.10).
	class ErrorCause : public TLV
	{
	public:
		enum class ErrorCauseCode : uint16_t
		{
			INVALID_STREAM_IDENTIFIER = 1,
			MISSING_MANDATORY_PARAMETER = 2,
			STALE_COOKIE = 3,
			OUT_OF_RESOURCE = 4,
			UNRESOLVABLE_ADDRESS = 5,
			UNRECOGNIZED_CHUNK_TYPE = 6,
			INVALID_MANDATORY_PARAMETER = 7,
			UNRECOGNIZED_PARAMETERS = 8,
			NO_USER_DATA = 9,
			COOKIE_RECEIVED_WHILE_SHUTTING_DOWN = 10,
			RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES = 11,
			USER_INITIATED_ABORT = 12,
			PROTOCOL_VIOLATION = 13
		};

		using ElementType = ErrorCauseCode;

	public:
		static const std::unordered_map<ErrorCauseCode, std::string> ErrorCauseCode2String;

	public:
		static bool IsErrorCause(
			const uint8_t* data, size_t length, ErrorCauseCode& code, uint16_t& lengthField,
			uint8_t& padding);
		static constexpr auto IsElement = &ErrorCause::IsErrorCause;
		static const std::string& ErrorCauseCodeToString(ErrorCauseCode code);

	protected:
		ErrorCause(uint8_t* bytes, size_t capacity);

	public:
		ErrorCause* Clone(uint8_t* bytes, size_t capacity) const override = 0;
		void DumpCommon(int indentation) const override;
		size_t GetHeaderLength() const override { return TLVHeaderLength; }
		virtual ErrorCauseCode GetCode() const { return static_cast<ErrorCauseCode>(Read16(0)); }
		virtual bool HasUnknownCode() const { return false; }
		// Name, code and content in one line, for logs.
		virtual std::string ToString() const;
		virtual void SoftSerialize(const uint8_t* position)
		{
			SetBuffer(const_cast<uint8_t*>(position));
		}
		virtual ErrorCause* SoftClone(const uint8_t* position) const = 0;
		virtual void SoftCloneInto(ErrorCause* copy) const { copy->SetLength(GetLength()); }
		virtual void InitializeHeader(ErrorCauseCode code, uint16_t lengthField);
		virtual uint8_t* GetHeaderPointer() const { return GetBuffer(); }
		virtual void SetCode(ErrorCauseCode code) { Write16(0, static_cast<uint16_t>(code)); }
		virtual std::string ContentToString() const { return {}; }

		// What ConcreteTLV parses after the fixed part: nothing by default.
		bool ParseContent() { return true; }

	protected:
		// The variable-length value as text, for the classes that carry text.
		std::string ValueToString() const;
	};
} // namespace RTC::SCTP
