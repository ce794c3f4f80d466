#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rtc/rtcp/WireFields.hpp"

namespace RTC::RTCP
{
	// One item of a feedback message's FCI (RFC 4585 section 6.1): NACK, FIR,
	// TMMBR and the like. A received item is a view over the packet's bytes, so
	// that parsing allocates nothing but the item; a built one owns raw.
	class FeedbackItem : public WireFields
	{
	public:
		FeedbackItem(const FeedbackItem&) = delete;
		FeedbackItem& operator=(const FeedbackItem&) = delete;
		virtual ~FeedbackItem() = default;

	public:
		// False when the item's own check rejected the received bytes.
		bool IsCorrect() const { return this->isCorrect; }

		virtual void Dump(int indentation = 0) const = 0;
		// Replaces raw by the item's wire bytes and reads from them from then on,
		// so that a received item outlives the packet it was read from.
		virtual void Serialize();
		// Writes the wire bytes to `buffer`; returns GetSize().
		virtual size_t Serialize(uint8_t* buffer) const = 0;
		virtual size_t GetSize() const = 0;

	protected:
		// An item that holds its fields decoded and has no bytes yet.
		FeedbackItem() = default;
		// A built item: `size` zeroed bytes of its own.
		explicit FeedbackItem(size_t size) : raw(new uint8_t[size] {})
		{
			this->header = this->raw.get();
		}
		explicit FeedbackItem(const uint8_t* data) : WireFields(data) {}

	protected:
		// Bytes of a built item, or those Serialize() gave it; header points
		// into them, or into the received packet.
		std::unique_ptr<uint8_t[]> raw;
		bool isCorrect { true };
	};

	// An item of N bytes whose fields are read and written in place.
	template <size_t N>
	class FeedbackFixedItem : public FeedbackItem
	{
	public:
		static constexpr size_t Size { N };
		// The items packet reads another item while this many bytes are left.
		static constexpr size_t MinSize { Size };

	public:
		using FeedbackItem::Serialize;
		size_t Serialize(uint8_t* buffer) const override
		{
			std::memcpy(buffer, this->header, Size);

			return Size;
		}
		size_t GetSize() const override { return Size; }

	protected:
		FeedbackFixedItem() : FeedbackItem(Size) {}
		explicit FeedbackFixedItem(const uint8_t* data) : FeedbackItem(data) {}
	};
} // namespace RTC::RTCP
