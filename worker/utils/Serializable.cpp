// Gives the common handling for objects whose bytes live in a caller-supplied buffer: it tracks
// the buffer, its capacity and the used length. Its setters keep the length between 1 and
// bufferLength. Whenever the object leaves a buffer, through Serialize, SetBuffer onto a different
// buffer, or destruction, the registered listener is called with the buffer being left.
// Consolidate only forwards to a listener that a parent installs.
#define QV_CLASS "RTC::Serializable"

#include "worker/utils/Serializable.hpp"

#include <cstring>
#include <utility>

#include "worker/Logger.hpp"

namespace RTC
{
	Serializable::Serializable(uint8_t* initialBuffer, size_t initialBufferLength)
			: buffer(initialBuffer), bufferLength(initialBufferLength)
	{
	}

	Serializable::~Serializable()
	{
		// Reports the buffer in use at destruction, which is the one Serialize or SetBuffer last
		// moved to.
		if (this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}
	}

	void Serializable::Serialize(uint8_t* newBuffer, size_t newBufferLength)
	{
		if (newBufferLength < this->length)
		{
			ThrowTypeError(
				"bufferLength (%zu bytes) is lower than current length (%zu bytes)", newBufferLength,
				this->length);
		}

		// memmove is used because the new region may overlap the old one.
		std::memmove(newBuffer, this->buffer, this->length);

		// The listener still sees the object on the old buffer.
		if (newBuffer != this->buffer && this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}

		this->buffer = newBuffer;
		this->bufferLength = newBufferLength;
	}

	void Serializable::SetBufferReleasedListener(BufferReleasedListener* listener)
	{
		this->bufferReleasedListener = listener;
	}

	void Serializable::Consolidate() const
	{
		if (!this->consolidatedListener)
		{
			ThrowError("consolidated listener not set");
		}

		this->consolidatedListener();
	}

	void Serializable::SetBuffer(uint8_t* newBuffer)
	{
		// Same buffer: no release is reported, so the listener never hears of a buffer that is
		// still in use.
		if (newBuffer == this->buffer)
		{
			return;
		}

		if (this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}

		this->buffer = newBuffer;
	}

	void Serializable::SetBufferLength(size_t value)
	{
		if (value < this->length)
		{
			ThrowTypeError(
				"buffer length (%zu bytes) is lower than current length (%zu bytes)", value, this->length);
		}

		// Zero is refused separately because a fresh object has length 0, so the first check alone
		// would let it through.
		if (value == 0)
		{
			ThrowTypeError("bufferLength cannot be 0");
		}

		this->bufferLength = value;
	}

	void Serializable::SetLength(size_t value)
	{
		if (value > this->bufferLength)
		{
			ThrowTypeError(
				"length (%zu bytes) is larger than internal buffer maximum length (%zu bytes)", value,
				this->bufferLength);
		}

		if (value == 0)
		{
			ThrowTypeError("length cannot be 0");
		}

		this->length = value;
	}

	void Serializable::CloneInto(Serializable* target) const
	{
		const size_t targetBufferLength = target->bufferLength;

		if (targetBufferLength < this->length)
		{
			delete target;

			ThrowTypeError(
				"bufferLength (%zu bytes) is lower than current length (%zu bytes)", targetBufferLength,
				this->length);
		}

		std::memmove(target->buffer, this->buffer, this->length);
		// The qualified call runs the base setter rather than a derived override, so only the
		// target's length field changes.
		target->Serializable::SetLength(this->length);
	}

	void Serializable::FillPadding(uint8_t padding)
	{
		if (this->length < padding)
		{
			ThrowTypeError(
				"padding (%hhu bytes) cannot be greater than length (%zu bytes)", padding, this->length);
		}

		// Zeroes the last `padding` bytes of the used length, e.g. length 20 and padding 3 clear
		// bytes 17 to 19.
		std::memset(this->buffer + this->length - padding, 0, padding);
	}

	void Serializable::SetConsolidatedListener(ConsolidatedListener&& listener)
	{
		this->consolidatedListener = std::move(listener);
	}
} // namespace RTC
