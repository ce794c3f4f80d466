// Implements the length bookkeeping that SCTP chunks, parameters and error causes share. IsTLV
// checks a raw header before any object is built. The setters keep the 16-bit Length field at
// offset 2 and the object's padded length in step. Value resizes go through
// SetVariableLengthValueLength and nested items through AddItem, and both end in SetLengths.
#define QV_CLASS "RTC::SCTP::TLV"

#include "rtc/sctp/packet/TLV.hpp"

#include <cstring>

#include "worker/Logger.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::SCTP
{
	bool TLV::IsTLV(const uint8_t* data, size_t length, uint16_t& lengthField, uint8_t& padding)
	{
		if (length < TLVHeaderLength)
		{
			LogWarnTag(sctp, "no space for Header [bufferLength:%zu]", length);

			return false;
		}

		const uint16_t announced = Utils::BigEndian::Read16(data, 2);

		if (announced < TLVHeaderLength)
		{
			LogWarnTag(sctp, "Length field must have value greater or equal than %zu", TLVHeaderLength);

			return false;
		}

		// The padding belongs to the element: one whose padding lies past the end
		// of the bytes is refused, also when it is the last one.
		const size_t paddedLength = Utils::RoundUpTo4(announced);

		if (paddedLength > length)
		{
			LogWarnTag(
				sctp, "no space for 4-byte padded announced Length [paddedItemLength:%zu, bufferLength:%zu]",
				paddedLength, length);

			return false;
		}

		lengthField = announced;
		// The outputs are written only on success, and padding is always 0 to 3.
		padding = static_cast<uint8_t>(paddedLength - announced);

		return true;
	}

	TLV::TLV(uint8_t* bytes, size_t capacity) : RTC::Serializable(bytes, capacity) {}

	void TLV::DumpCommon(int indentation) const
	{
		LogDump(
			indentation, "  length field: %hu (padding: %zu, buffer length: %zu)", GetLengthField(),
			GetLength() - GetLengthField(), GetBufferLength());
	}

	void TLV::InitializeTLVHeader(uint16_t lengthField)
	{
		SetLengthField(lengthField);
	}

	void TLV::SetVariableLengthValue(const uint8_t* value, size_t valueLength)
	{
		Assert(value != nullptr || valueLength == 0, "value cannot be nullptr if valueLength is > 0");

		// The length is set before the copy so that the object already covers the new value bytes.
		// A null value with length 0 only resizes, which empties the value.
		SetVariableLengthValueLength(valueLength);

		if (value)
		{
			std::memmove(GetVariableLengthValuePointer(), value, valueLength);
		}
	}

	void TLV::SetVariableLengthValueLength(size_t valueLength)
	{
		// Example: header 4 and Length field 9 (value 5), with new value length 2, give Length
		// field 6, padded length 8, and 2 bytes passed to FillPadding.
		const size_t lengthField = GetLengthField() - GetVariableLengthValueLength() + valueLength;

		SetLengths(Utils::RoundUpTo4(lengthField), lengthField);
		FillPadding(static_cast<uint8_t>(GetLength() - lengthField));
	}

	void TLV::AddItem(const TLV* item)
	{
		const size_t current = GetLength();

		// Example: object length 8 and an item with Length field 5 (padded 8) give object length
		// 16 and Length field 13.
		SetLengths(current + item->GetLength(), current + item->GetLengthField());
	}

	void TLV::SetLengthField(size_t lengthField)
	{
		if (lengthField > MaxLengthField)
		{
			ThrowTypeError("lengthField (%zu bytes) cannot be greater than 65535", lengthField);
		}

		Write16(2, static_cast<uint16_t>(lengthField));
	}

	void TLV::SetLengths(size_t newLength, size_t lengthField)
	{
		const size_t previousLength = GetLength();

		SetLength(newLength);

		try
		{
			SetLengthField(lengthField);
		}
		catch (const QuorvelError&)
		{
			// Restores the old object length when the field write throws, for example above 65535.
			SetLength(previousLength);

			throw;
		}
	}
} // namespace RTC::SCTP
