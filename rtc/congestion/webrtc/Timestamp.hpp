#pragma once

#include <cstdint>

#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/UnitBase.hpp"

namespace webrtc
{
	// A point in time: microseconds of the event loop's monotonic clock. Minus
	// infinity stands for "not yet", plus infinity for "never".
	class Timestamp : public UnitBase<Timestamp>
	{
	public:
		template <typename T>
		static constexpr Timestamp Micros(T value)
		{
			return FromScaled(value, 1);
		}
		template <typename T>
		static constexpr Timestamp Millis(T value)
		{
			return FromScaled(value, 1000);
		}
		template <typename T>
		static constexpr Timestamp Seconds(T value)
		{
			return FromScaled(value, 1000000);
		}
		static constexpr Timestamp FromCount(int64_t value) { return Timestamp(value); }

	public:
		constexpr Timestamp() : UnitBase(0) {}

	public:
		constexpr int64_t us() const { return this->value_; }
		// Rounded half up; an infinity stays far out of range of any real time
		// rather than overflowing.
		constexpr int64_t ms() const { return IsFinite() ? (this->value_ + 500) / 1000 : this->value_ / 1000; }
		constexpr double SecondsAsDouble() const { return ToFloating<double>(0.000001); }

		constexpr Timestamp operator+(TimeDelta delta) const
		{
			return Timestamp(Add(this->value_, delta.us()));
		}
		constexpr Timestamp operator-(TimeDelta delta) const
		{
			return Timestamp(Subtract(this->value_, delta.us()));
		}
		constexpr TimeDelta operator-(Timestamp other) const
		{
			return TimeDelta::Micros(Subtract(this->value_, other.value_));
		}
		constexpr Timestamp& operator+=(TimeDelta delta) { return *this = *this + delta; }
		constexpr Timestamp& operator-=(TimeDelta delta) { return *this = *this - delta; }

	private:
		friend class UnitBase<Timestamp>;
		constexpr explicit Timestamp(int64_t value) : UnitBase(value) {}
	};
} // namespace webrtc
