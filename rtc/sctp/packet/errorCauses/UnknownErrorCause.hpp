#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// Any cause code without a class of its own, kept as received.
	class UnknownErrorCause final : public ConcreteTLV<UnknownErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "UnknownErrorCause" };
		static constexpr size_t HeaderLength { 4u };

	public:
		static bool AcceptsType(ErrorCauseCode /*code*/) { return true; }
		// The stack never builds an unknown cause.
		static UnknownErrorCause* Factory(uint8_t* bytes, size_t capacity) = delete;

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUnknownCode() const override { return true; }
		bool HasUnknownValue() const { return HasVariableLengthValue(); }
	};
} // namespace RTC::SCTP
