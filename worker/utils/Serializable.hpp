#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace RTC
{
	// Base of wire objects parsed and edited in place in a byte buffer they do
	// not own. Growing or shrinking only changes `length` within the buffer;
	// moving to another buffer is explicit and reports the buffer given up.
	class Serializable
	{
	public:
		// Told every buffer the object gives up (Serialize or SetBuffer into
		// another buffer, destruction). Not owned by the object.
		using BufferReleasedListener = std::function<void(const Serializable*, uint8_t*)>;
		// Set by a parent on a child that edits itself in place.
		using ConsolidatedListener = std::function<void()>;

	protected:
		Serializable(uint8_t* buffer, size_t bufferLength);

	public:
		virtual ~Serializable();

		Serializable(const Serializable&) = delete;
		Serializable& operator=(const Serializable&) = delete;

	public:
		virtual void Dump(int indentation) const = 0;
		virtual uint8_t* GetBuffer() const { return this->buffer; }
		virtual size_t GetBufferLength() const { return this->bufferLength; }
		virtual size_t GetLength() const { return this->length; }
		virtual void Serialize(uint8_t* newBuffer, size_t newBufferLength);
		virtual Serializable* Clone(uint8_t* newBuffer, size_t newBufferLength) const = 0;
		virtual void SetBufferReleasedListener(BufferReleasedListener* listener);
		virtual void Consolidate() const;
		// The caller has already put the bytes there: nothing is copied.
		virtual void SetBuffer(uint8_t* newBuffer);
		virtual void SetBufferLength(size_t value);
		virtual void SetLength(size_t value);
		// Copies the bytes into `target`. On failure `target` is deleted before
		// the throw, so a Clone that just created it must not touch it again.
		virtual void CloneInto(Serializable* target) const;
		virtual void FillPadding(uint8_t padding);
		virtual void SetConsolidatedListener(ConsolidatedListener&& listener);

	private:
		uint8_t* buffer { nullptr };
		size_t bufferLength { 0 };
		size_t length { 0 };
		BufferReleasedListener* bufferReleasedListener { nullptr };
		ConsolidatedListener consolidatedListener;
	};
} // namespace RTC
