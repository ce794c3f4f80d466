/*
 * A byte-count type on UnitBase whose value_ holds whole bytes. It is built through Bytes or
 * FromCount, and its + and - go through UnitBase's Add and Subtract.
 */
#pragma once

#include <cstdint>

#include "rtc/congestion/webrtc/UnitBase.hpp"

namespace webrtc
{
	// A number of bytes.
	class DataSize : public UnitBase<DataSize>
	{
	public:
		template <typename T>
		static constexpr DataSize Bytes(T value)
		{
			return FromScaled(value, 1);
		}
		static constexpr DataSize FromCount(int64_t value) { return DataSize(value); }

	public:
		constexpr DataSize() : UnitBase(0) {}

	public:
		constexpr int64_t bytes() const { return this->value_; }

		constexpr DataSize operator+(DataSize other) const
		{
			return DataSize(Add(this->value_, other.value_));
		}
		constexpr DataSize operator-(DataSize other) const
		{
			return DataSize(Subtract(this->value_, other.value_));
		}
		constexpr DataSize& operator+=(DataSize other) { return *this = *this + other; }
		constexpr DataSize& operator-=(DataSize other) { return *this = *this - other; }
		using UnitBase::operator/;

	private:
		friend class UnitBase<DataSize>;
		// Private, so values come from Bytes or FromCount, and UnitBase reaches it through
		// friendship.
		constexpr explicit DataSize(int64_t value) : UnitBase(value) {}
	};
} // namespace webrtc
