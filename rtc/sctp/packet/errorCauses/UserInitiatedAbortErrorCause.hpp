#pragma once

#include <string_view>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// User-initiated abort (RFC 9260 section 3.3.10.12), with the upper layer's reason.
	class UserInitiatedAbortErrorCause final
			: public ConcreteTLV<UserInitiatedAbortErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "UserInitiatedAbortErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::USER_INITIATED_ABORT };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUpperLayerAbortReason() const { return HasVariableLengthValue(); }
		std::string_view GetUpperLayerAbortReason() const
		{
			return { reinterpret_cast<const char*>(GetVariableLengthValuePointer()),
							 GetVariableLengthValueLength() };
		}
		// The length is taken as a 16-bit count.
		void SetUpperLayerAbortReason(std::string_view reason);
		std::string ContentToString() const override;
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
