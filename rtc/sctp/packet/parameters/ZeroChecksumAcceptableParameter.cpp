// Maps the alternate error detection method to a name for the dump; values not in the map print as
// UNKNOWN.
#define QV_CLASS "RTC::SCTP::ZeroChecksumAcceptableParameter"

#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	const std::unordered_map<
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod, std::string>
		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod2String = {
			{ AlternateErrorDetectionMethod::NONE, "NONE" },
			{ AlternateErrorDetectionMethod::SCTP_OVER_DTLS, "SCTP_OVER_DTLS" },
		};

	const std::string& ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(
		AlternateErrorDetectionMethod method)
	{
		// Returned by reference for unmapped values, so it is a function-local static that
		// outlives every call.
		static const std::string Unknown { "UNKNOWN" };

		const auto it = AlternateErrorDetectionMethod2String.find(method);

		return it != AlternateErrorDetectionMethod2String.end() ? it->second : Unknown;
	}

	void ZeroChecksumAcceptableParameter::DumpOwn(int indentation) const
	{
		// The raw 32-bit value is printed beside its name, so an unknown method still shows its
		// number.
		LogDump(
			indentation, "  alternate error detection method: %u (%s)",
			static_cast<uint32_t>(GetAlternateErrorDetectionMethod()),
			AlternateErrorDetectionMethodToString(GetAlternateErrorDetectionMethod()).c_str());
	}
} // namespace RTC::SCTP
