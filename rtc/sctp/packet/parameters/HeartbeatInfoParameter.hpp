#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"

namespace RTC::SCTP
{
	// Heartbeat information (RFC 9260 section 3.3.5): opaque to the receiver, echoed back.
	class HeartbeatInfoParameter final : public ConcreteTLV<HeartbeatInfoParameter, Parameter>
	{
	public:
		static constexpr const char* Name { "HeartbeatInfoParameter" };
		static constexpr ParameterType Type { ParameterType::HEARTBEAT_INFO };
		static constexpr size_t HeaderLength { 4u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		virtual bool HasInfo() const { return HasVariableLengthValue(); }
		const uint8_t* GetInfo() const { return GetVariableLengthValue(); }
		uint16_t GetInfoLength() const { return static_cast<uint16_t>(GetVariableLengthValueLength()); }
		// Replaces the whole value; length 0 removes it.
		void SetInfo(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
