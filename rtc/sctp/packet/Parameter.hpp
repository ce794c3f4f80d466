/*
 * Declares the parameter base over TLV, which reads its type from the first two bytes. ElementType
 * and IsElement let ConcreteTLV<Derived, Parameter> run the generic parse for any concrete
 * parameter. Clone and SoftClone are pure here and are built by ConcreteTLV as the concrete class.
 * SoftSerialize and SoftClone make views over bytes that already hold the parameter, without
 * copying them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "rtc/sctp/packet/TLV.hpp"

namespace RTC::SCTP
{
	// Base of every parameter that INIT, INIT-ACK, HEARTBEAT and RE-CONFIG
	// chunks carry after their fixed fields (RFC 9260 section 3.2.1).
	class Parameter : public TLV
	{
	public:
		enum class ParameterType : uint16_t
		{
			HEARTBEAT_INFO = 1,
			IPV4_ADDRESS = 5,
			IPV6_ADDRESS = 6,
			STATE_COOKIE = 7,
			UNRECOGNIZED_PARAMETER = 8,
			COOKIE_PRESERVATIVE = 9,
			SUPPORTED_ADDRESS_TYPES = 12,
			OUTGOING_SSN_RESET_REQUEST = 13,
			INCOMING_SSN_RESET_REQUEST = 14,
			SSN_TSN_RESET_REQUEST = 15,
			RECONFIGURATION_RESPONSE = 16,
			ADD_OUTGOING_STREAMS_REQUEST = 17,
			ADD_INCOMING_STREAMS_REQUEST = 18,
			// These three types have high bits set; GetActionForUnknownParameterType gives 3 for
			// 0xC000 (0xC0 >> 6) and 2 for 0x8001 and 0x8008 (0x80 >> 6).
			ZERO_CHECKSUM_ACCEPTABLE = 0x8001,
			SUPPORTED_EXTENSIONS = 0x8008,
			FORWARD_TSN_SUPPORTED = 0xC000
		};

		using ElementType = ParameterType;

	public:
		static const std::unordered_map<ParameterType, std::string> ParameterType2String;

	public:
		static bool IsParameter(
			const uint8_t* data, size_t length, ParameterType& type, uint16_t& lengthField,
			uint8_t& padding);
		// ConcreteTLV::Parse calls Base::IsElement with a Base::ElementType, so this alias and
		// ElementType are what the generic path needs from the family.
		static constexpr auto IsElement = &Parameter::IsParameter;
		static const std::string& ParameterTypeToString(ParameterType type);

	protected:
		Parameter(uint8_t* bytes, size_t capacity);

	public:
		Parameter* Clone(uint8_t* bytes, size_t capacity) const override = 0;
		void DumpCommon(int indentation) const override;
		// Just the TLV header; ConcreteTLV overrides this with the class's HeaderLength.
		size_t GetHeaderLength() const override { return TLVHeaderLength; }
		virtual ParameterType GetType() const { return static_cast<ParameterType>(Read16(0)); }
		virtual bool HasUnknownType() const { return false; }
		// The two high bits of the type (RFC 9260 section 3.2.1).
		virtual uint8_t GetActionForUnknownParameterType() const { return Read8(0) >> 6; }
		virtual void SoftSerialize(const uint8_t* position)
		{
			SetBuffer(const_cast<uint8_t*>(position));
		}
		virtual Parameter* SoftClone(const uint8_t* position) const = 0;
		// Copies only the length; ConcreteTLV's Clone and SoftClone call this after creating the
		// copy.
		virtual void SoftCloneInto(Parameter* copy) const { copy->SetLength(GetLength()); }
		virtual void InitializeHeader(ParameterType type, uint16_t lengthField);
		virtual uint8_t* GetHeaderPointer() const { return GetBuffer(); }
		virtual void SetType(ParameterType type) { Write16(0, static_cast<uint16_t>(type)); }

		// What ConcreteTLV parses after the fixed part: nothing by default.
		bool ParseContent() { return true; }
	};
} // namespace RTC::SCTP
