// Gives the error-cause base its shared behaviour: code names for dumps and logs, the header check
// that generic parsing calls, and the header write that building calls. IsErrorCause is reached
// through IsElement from ConcreteTLV::Parse. It leaves the length and padding checks to TLV::IsTLV
// and then reads the code. InitializeHeader is what ConcreteTLV::Factory calls on a new cause.
#define QV_CLASS "RTC::SCTP::ErrorCause"

#include "rtc/sctp/packet/ErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	const std::unordered_map<ErrorCause::ErrorCauseCode, std::string>
		ErrorCause::ErrorCauseCode2String = {
			{ ErrorCauseCode::INVALID_STREAM_IDENTIFIER, "INVALID_STREAM_IDENTIFIER" },
			{ ErrorCauseCode::MISSING_MANDATORY_PARAMETER, "MISSING_MANDATORY_PARAMETER" },
			{ ErrorCauseCode::STALE_COOKIE, "STALE_COOKIE" },
			{ ErrorCauseCode::OUT_OF_RESOURCE, "OUT_OF_RESOURCE" },
			{ ErrorCauseCode::UNRESOLVABLE_ADDRESS, "UNRESOLVABLE_ADDRESS" },
			{ ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE, "UNRECOGNIZED_CHUNK_TYPE" },
			{ ErrorCauseCode::INVALID_MANDATORY_PARAMETER, "INVALID_MANDATORY_PARAMETER" },
			{ ErrorCauseCode::UNRECOGNIZED_PARAMETERS, "UNRECOGNIZED_PARAMETERS" },
			{ ErrorCauseCode::NO_USER_DATA, "NO_USER_DATA" },
			{ ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN,
				"COOKIE_RECEIVED_WHILE_SHUTTING_DOWN" },
			{ ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES,
				"RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES" },
			{ ErrorCauseCode::USER_INITIATED_ABORT, "USER_INITIATED_ABORT" },
			{ ErrorCauseCode::PROTOCOL_VIOLATION, "PROTOCOL_VIOLATION" },
		};

	bool ErrorCause::IsErrorCause(
		const uint8_t* data, size_t length, ErrorCauseCode& code, uint16_t& lengthField,
		uint8_t& padding)
	{
		if (!TLV::IsTLV(data, length, lengthField, padding))
		{
			return false;
		}

		// Any 16-bit value is accepted and cast, even one missing from the enum;
		// ErrorCauseCodeToString then gives "UNKNOWN" for it.
		code = static_cast<ErrorCauseCode>(Utils::BigEndian::Read16(data, 0));

		return true;
	}

	const std::string& ErrorCause::ErrorCauseCodeToString(ErrorCauseCode code)
	{
		// Function-local static, so the returned reference stays valid after the function returns.
		static const std::string Unknown { "UNKNOWN" };

		const auto it = ErrorCause::ErrorCauseCode2String.find(code);

		return it != ErrorCause::ErrorCauseCode2String.end() ? it->second : Unknown;
	}

	ErrorCause::ErrorCause(uint8_t* bytes, size_t capacity) : TLV(bytes, capacity) {}

	void ErrorCause::DumpCommon(int indentation) const
	{
		// The base HasUnknownCode returns false, so here "unknown: no" is printed unless a
		// subclass overrides it.
		LogDump(
			indentation, "  code: %hu (%s) (unknown: %s)", static_cast<uint16_t>(GetCode()),
			ErrorCauseCodeToString(GetCode()).c_str(), HasUnknownCode() ? "yes" : "no");
		TLV::DumpCommon(indentation);
	}

	std::string ErrorCause::ToString() const
	{
		// For example, code 3 gives "STALE_COOKIE (3)", and a space plus the content is added only
		// when ContentToString returns text.
		std::string text = ErrorCauseCodeToString(GetCode()) + " (" +
											 std::to_string(static_cast<uint16_t>(GetCode())) + ")";
		const std::string content = ContentToString();

		if (!content.empty())
		{
			text += " " + content;
		}

		return text;
	}

	void ErrorCause::InitializeHeader(ErrorCauseCode code, uint16_t lengthField)
	{
		// ConcreteTLV::Factory calls this with Derived::Type and Derived::HeaderLength as the
		// Length field.
		SetCode(code);
		InitializeTLVHeader(lengthField);
	}

	std::string ErrorCause::ValueToString() const
	{
		// The string is built from the raw bytes with an explicit length, so zero bytes are kept
		// and no terminator is needed.
		return { reinterpret_cast<const char*>(GetVariableLengthValuePointer()),
						 GetVariableLengthValueLength() };
	}
} // namespace RTC::SCTP
