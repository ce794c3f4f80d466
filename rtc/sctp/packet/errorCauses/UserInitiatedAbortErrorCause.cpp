// Sets and renders the upper layer's abort reason. The reason is kept as the cause's
// variable-length value and read back through a string_view over those bytes.
#define QV_CLASS "RTC::SCTP::UserInitiatedAbortErrorCause"

#include "rtc/sctp/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void UserInitiatedAbortErrorCause::SetUpperLayerAbortReason(std::string_view reason)
	{
		SetVariableLengthValue(
			reinterpret_cast<const uint8_t*>(reason.data()), static_cast<uint16_t>(reason.size()));
	}

	std::string UserInitiatedAbortErrorCause::ContentToString() const
	{
		return HasUpperLayerAbortReason() ? "reason:[" + ValueToString() + "]" : std::string();
	}

	void UserInitiatedAbortErrorCause::DumpOwn(int indentation) const
	{
		if (!HasUpperLayerAbortReason())
		{
			LogDump(indentation, "  has upper layer abort reason: no");

			return;
		}

		const std::string_view reason = GetUpperLayerAbortReason();

		LogDump(indentation, "  has upper layer abort reason: yes");
		// The %.*s precision limits printing to the view's size, because the reason bytes need not
		// end in a NUL of their own.
		LogDump(
			indentation, "  upper layer abort reason: %.*s", static_cast<int>(reason.size()),
			reason.data());
	}
} // namespace RTC::SCTP
