// Sets and renders the free-form text of a protocol violation error cause, which is stored as its
// variable-length value after the 4-byte header.
#define QV_CLASS "RTC::SCTP::ProtocolViolationErrorCause"

#include "rtc/sctp/packet/errorCauses/ProtocolViolationErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void ProtocolViolationErrorCause::SetAdditionalInformation(const std::string& text)
	{
		SetVariableLengthValue(reinterpret_cast<const uint8_t*>(text.data()), text.size());
	}

	std::string ProtocolViolationErrorCause::ContentToString() const
	{
		// A cause without text yields an empty string rather than an empty "info:[]" entry.
		return HasAdditionalInformation() ? "info:[" + ValueToString() + "]" : std::string();
	}

	void ProtocolViolationErrorCause::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  additional information length: %hu (has additional information: %s)",
			GetAdditionalInformationLength(), HasAdditionalInformation() ? "yes" : "no");
	}
} // namespace RTC::SCTP
