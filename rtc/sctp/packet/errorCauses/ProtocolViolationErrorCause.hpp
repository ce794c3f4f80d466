/*
 * Declares the protocol violation error cause: a 4-byte cause header followed by optional
 * additional information of any length, kept as the TLV's variable-length value. The getters
 * report whether that value is present, its bytes and its byte count.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Protocol violation (RFC 9260 section 3.3.10.13), with text about it.
	class ProtocolViolationErrorCause final
			: public ConcreteTLV<ProtocolViolationErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "ProtocolViolationErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::PROTOCOL_VIOLATION };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasAdditionalInformation() const { return HasVariableLengthValue(); }
		const uint8_t* GetAdditionalInformation() const { return GetVariableLengthValue(); }
		uint16_t GetAdditionalInformationLength() const
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		// The raw bytes and their 16-bit count go straight to the variable-length value. The
		// string overload does the same from text.
		void SetAdditionalInformation(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		// The whole text: one too long for the Length field throws.
		void SetAdditionalInformation(const std::string& text);
		std::string ContentToString() const override;
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
