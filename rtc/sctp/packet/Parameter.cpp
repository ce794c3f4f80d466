// Gives the parameter base its shared behaviour: type names for dumps, the header check that
// generic parsing calls, and the header write that building calls. IsParameter is reached through
// IsElement from ConcreteTLV::Parse. It leaves the length and padding checks to TLV::IsTLV and
// then reads the type. InitializeHeader is what ConcreteTLV::Factory calls on a new parameter.
#define QV_CLASS "RTC::SCTP::Parameter"

#include "rtc/sctp/packet/Parameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	const std::unordered_map<Parameter::ParameterType, std::string>
		Parameter::ParameterType2String = {
			{ ParameterType::HEARTBEAT_INFO, "HEARTBEAT_INFO" },
			{ ParameterType::IPV4_ADDRESS, "IPV4_ADDRESS" },
			{ ParameterType::IPV6_ADDRESS, "IPV6_ADDRESS" },
			{ ParameterType::STATE_COOKIE, "STATE_COOKIE" },
			{ ParameterType::UNRECOGNIZED_PARAMETER, "UNRECOGNIZED_PARAMETER" },
			{ ParameterType::COOKIE_PRESERVATIVE, "COOKIE_PRESERVATIVE" },
			{ ParameterType::SUPPORTED_ADDRESS_TYPES, "SUPPORTED_ADDRESS_TYPES" },
			{ ParameterType::OUTGOING_SSN_RESET_REQUEST, "OUTGOING_SSN_RESET_REQUEST" },
			{ ParameterType::INCOMING_SSN_RESET_REQUEST, "INCOMING_SSN_RESET_REQUEST" },
			{ ParameterType::SSN_TSN_RESET_REQUEST, "SSN_TSN_RESET_REQUEST" },
			{ ParameterType::RECONFIGURATION_RESPONSE, "RECONFIGURATION_RESPONSE" },
			{ ParameterType::ADD_OUTGOING_STREAMS_REQUEST, "ADD_OUTGOING_STREAMS_REQUEST" },
			{ ParameterType::ADD_INCOMING_STREAMS_REQUEST, "ADD_INCOMING_STREAMS_REQUEST" },
			{ ParameterType::ZERO_CHECKSUM_ACCEPTABLE, "ZERO_CHECKSUM_ACCEPTABLE" },
			{ ParameterType::SUPPORTED_EXTENSIONS, "SUPPORTED_EXTENSIONS" },
			{ ParameterType::FORWARD_TSN_SUPPORTED, "FORWARD_TSN_SUPPORTED" },
		};

	bool Parameter::IsParameter(
		const uint8_t* data, size_t length, ParameterType& type, uint16_t& lengthField,
		uint8_t& padding)
	{
		if (!TLV::IsTLV(data, length, lengthField, padding))
		{
			return false;
		}

		// Any 16-bit value is accepted and cast, even one missing from the enum;
		// ParameterTypeToString then gives "UNKNOWN" for it.
		type = static_cast<ParameterType>(Utils::BigEndian::Read16(data, 0));

		return true;
	}

	const std::string& Parameter::ParameterTypeToString(ParameterType type)
	{
		// Function-local static, so the returned reference stays valid after the function returns.
		static const std::string Unknown { "UNKNOWN" };

		const auto it = Parameter::ParameterType2String.find(type);

		return it != Parameter::ParameterType2String.end() ? it->second : Unknown;
	}

	Parameter::Parameter(uint8_t* bytes, size_t capacity) : TLV(bytes, capacity) {}

	void Parameter::DumpCommon(int indentation) const
	{
		LogDump(
			indentation, "  type: %hu (%s) (unknown: %s)", static_cast<uint16_t>(GetType()),
			ParameterTypeToString(GetType()).c_str(), HasUnknownType() ? "yes" : "no");
		TLV::DumpCommon(indentation);
	}

	void Parameter::InitializeHeader(ParameterType type, uint16_t lengthField)
	{
		// ConcreteTLV::Factory calls this with Derived::Type and Derived::HeaderLength as the
		// Length field.
		SetType(type);
		InitializeTLVHeader(lengthField);
	}
} // namespace RTC::SCTP
