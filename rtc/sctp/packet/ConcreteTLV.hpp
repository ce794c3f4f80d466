#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rtc/sctp/packet/SctpLog.hpp"

namespace RTC::SCTP
{
	// The shape every concrete chunk, parameter and error cause shares, written
	// once: Parse, ParseStrict, Factory, the constructor, Clone, SoftClone, Dump
	// and the header length. `Base` is the family (Chunk, Parameter, ErrorCause,
	// or an abstract class below one). `Derived` gives:
	// - `Name`: the class name without namespace, for log and dump lines;
	// - `Type`: its chunk type, parameter type or cause code (not needed when it
	//   hides `AcceptsType` and `Factory`, as the unknown-element classes do);
	// - `HeaderLength`: its header plus fixed part;
	// - optionally `FixedLength = true` (the Length field must equal the header
	//   length; otherwise it must be at least that), `IsValidLengthField` for
	//   another rule, `ParseContent` for what follows the fixed part and
	//   `DumpOwn` for its own dump lines.
	template <typename Derived, typename Base>
	class ConcreteTLV : public Base
	{
	public:
		static constexpr bool FixedLength { false };

	public:
		static Derived* Parse(const uint8_t* data, size_t length)
		{
			typename Base::ElementType type;
			uint16_t lengthField;
			uint8_t padding;

			if (!Base::IsElement(data, length, type, lengthField, padding))
			{
				return nullptr;
			}

			if (!Derived::AcceptsType(type))
			{
				return nullptr;
			}

			return Derived::ParseStrict(data, length, lengthField, padding);
		}

		// The caller has validated the TLV header and picked the class by type.
		static Derived*
		ParseStrict(const uint8_t* data, size_t capacity, uint16_t lengthField, uint8_t padding)
		{
			if (!Derived::IsValidLengthField(lengthField))
			{
				return nullptr;
			}

			// Received bytes are only read, unless the owner edits them.
			std::unique_ptr<Derived> element(new Derived(const_cast<uint8_t*>(data), capacity));

			if (!element->ParseContent())
			{
				return nullptr;
			}

			element->SetLength(size_t { lengthField } + padding);

			return element.release();
		}

		static Derived* Factory(uint8_t* bytes, size_t capacity)
		{
			if (capacity < Derived::HeaderLength)
			{
				SctpThrowTypeError(Derived::Name, "Factory", "buffer too small");
			}

			auto* element = new Derived(bytes, capacity);

			element->InitializeHeader(Derived::Type, static_cast<uint16_t>(Derived::HeaderLength));
			std::memset(bytes + Base::TLVHeaderLength, 0, Derived::HeaderLength - Base::TLVHeaderLength);

			return element;
		}

		static bool AcceptsType(typename Base::ElementType type) { return type == Derived::Type; }

		static bool IsValidLengthField(uint16_t lengthField)
		{
			if (Derived::FixedLength && lengthField != Derived::HeaderLength)
			{
				SctpLogWarn(
					Derived::Name, "ParseStrict", "%s Length field must be %zu", Derived::Name,
					Derived::HeaderLength);

				return false;
			}

			if (lengthField < Derived::HeaderLength)
			{
				SctpLogWarn(
					Derived::Name, "ParseStrict", "%s Length field must be equal or greater than %zu",
					Derived::Name, Derived::HeaderLength);

				return false;
			}

			return true;
		}

	public:
		// Over the buffer with the header length as length; parses and writes
		// nothing.
		ConcreteTLV(uint8_t* bytes, size_t capacity) : Base(bytes, capacity)
		{
			this->SetLength(Derived::HeaderLength);
		}

	public:
		void Dump(int indentation) const override
		{
			LogDump(indentation, "<SCTP::%s>", Derived::Name);
			this->DumpCommon(indentation);
			static_cast<const Derived*>(this)->DumpOwn(indentation);
			LogDump(indentation, "</SCTP::%s>", Derived::Name);
		}

		Base* Clone(uint8_t* bytes, size_t capacity) const override
		{
			auto* clone = new Derived(bytes, capacity);

			// Deletes the clone when the buffer is too short.
			this->CloneInto(clone);
			this->SoftCloneInto(clone);

			return clone;
		}

		// The bytes at `position` already hold a copy of this element.
		Base* SoftClone(const uint8_t* position) const override
		{
			auto* copy = new Derived(const_cast<uint8_t*>(position), this->GetLength());

			this->SoftCloneInto(copy);

			return copy;
		}

		size_t GetHeaderLength() const override { return Derived::HeaderLength; }

		void DumpOwn(int /*indentation*/) const {}
	};
} // namespace RTC::SCTP
