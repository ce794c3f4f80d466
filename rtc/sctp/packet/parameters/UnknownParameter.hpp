#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Any parameter type without a class of its own, kept as received.
	class UnknownParameter final : public ConcreteTLV<UnknownParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "UnknownParameter" };
		static constexpr size_t HeaderLength { 4u };

	public:
		static bool AcceptsType(ParameterType /*type*/) { return true; }
		// The stack never builds an unknown parameter.
		static UnknownParameter* Factory(uint8_t* bytes, size_t capacity) = delete;

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool HasUnknownType() const override { return true; }
		virtual bool HasUnknownValue() const { return HasVariableLengthValue(); }
	};
} // namespace RTC::SCTP
