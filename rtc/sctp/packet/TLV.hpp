#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/utils/BigEndian.hpp"
#include "worker/utils/Serializable.hpp"

namespace RTC::SCTP
{
	// Base of every type-length-value element of an SCTP packet: chunks,
	// parameters and error causes (RFC 9260 section 3.2). It owns the 16-bit
	// Length field at offset 2, the rule that every element is padded with zeros
	// to a multiple of 4 (the object's length is the padded one) and the
	// variable-length value that follows a class's fixed part.
	class TLV : public RTC::Serializable
	{
	public:
		static constexpr size_t TLVHeaderLength { 4u };
		static constexpr size_t MaxLengthField { 65535u };

	public:
		// Validates a TLV header at the start of the bytes: room for the header,
		// a Length field of at least 4 and the padded Length within the bytes.
		static bool IsTLV(const uint8_t* data, size_t length, uint16_t& lengthField, uint8_t& padding);

	protected:
		TLV(uint8_t* bytes, size_t capacity);

	public:
		virtual void DumpCommon(int indentation) const;
		virtual void InitializeTLVHeader(uint16_t lengthField);
		virtual size_t GetHeaderLength() const { return TLVHeaderLength; }
		virtual uint16_t GetLengthField() const { return Read16(2); }
		virtual uint8_t* GetVariableLengthValuePointer() const
		{
			return GetBuffer() + GetHeaderLength();
		}
		virtual bool HasVariableLengthValue() const { return GetLengthField() > GetHeaderLength(); }
		virtual uint8_t* GetVariableLengthValue() const
		{
			return HasVariableLengthValue() ? GetVariableLengthValuePointer() : nullptr;
		}
		virtual void SetVariableLengthValue(const uint8_t* value, size_t valueLength);
		virtual size_t GetVariableLengthValueLength() const
		{
			return HasVariableLengthValue() ? GetLengthField() - GetHeaderLength() : 0u;
		}
		virtual void SetVariableLengthValueLength(size_t valueLength);
		// Appends an element written at the current end: the object length grows
		// by the item's padded length and the Length field becomes the old object
		// length plus the item's Length field.
		virtual void AddItem(const TLV* item);
		virtual void SetLengthField(size_t lengthField);

	protected:
		uint8_t Read8(size_t offset) const { return GetBuffer()[offset]; }
		void Write8(size_t offset, uint8_t value) { GetBuffer()[offset] = value; }
		uint16_t Read16(size_t offset) const { return Utils::BigEndian::Read16(GetBuffer(), offset); }
		void Write16(size_t offset, uint16_t value)
		{
			Utils::BigEndian::Write16(GetBuffer(), offset, value);
		}
		uint32_t Read32(size_t offset) const { return Utils::BigEndian::Read32(GetBuffer(), offset); }
		void Write32(size_t offset, uint32_t value)
		{
			Utils::BigEndian::Write32(GetBuffer(), offset, value);
		}

	private:
		// Sets the object length and Length field together, both or neither.
		void SetLengths(size_t newLength, size_t lengthField);
	};
} // namespace RTC::SCTP
