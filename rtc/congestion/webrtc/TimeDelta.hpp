/*
 * Wraps a signed count of microseconds so durations cannot be mixed with bare integers. Values are
 * built only through the Micros, Millis and Seconds factories, which scale by 1, 1000 and 1000000,
 * or through FromCount, which takes the raw count; the constructor is private and befriends
 * UnitBase so the shared base code can build results. Reading back goes through us, rounded ms and
 * seconds, or floating conversions, and sums and differences go through the base's Add and
 * Subtract.
 */
#pragma once

#include <cstdint>
#include <string>

#include "rtc/congestion/webrtc/UnitBase.hpp"

namespace webrtc
{
	// A duration in microseconds; negative for differences.
	class TimeDelta : public UnitBase<TimeDelta>
	{
	public:
		template <typename T>
		static constexpr TimeDelta Micros(T value)
		{
			return FromScaled(value, 1);
		}
		template <typename T>
		static constexpr TimeDelta Millis(T value)
		{
			return FromScaled(value, 1000);
		}
		template <typename T>
		static constexpr TimeDelta Seconds(T value)
		{
			return FromScaled(value, 1000000);
		}
		// Takes microseconds as they are, with no scaling.
		static constexpr TimeDelta FromCount(int64_t value) { return TimeDelta(value); }

	public:
		constexpr TimeDelta() : UnitBase(0) {}

	public:
		constexpr int64_t us() const { return this->value_; }
		// Rounded by UnitBase, so 1500 us may not read back as 1 ms.
		constexpr int64_t ms() const { return RoundedTo(1000); }
		constexpr int64_t seconds() const { return RoundedTo(1000000); }
		constexpr double SecondsAsDouble() const { return ToFloating<double>(0.000001); }
		constexpr double MillisAsDouble() const { return ToFloating<double>(0.001); }
		constexpr float MillisAsFloat() const { return ToFloating<float>(0.001); }
		// Negates only negative counts; zero and positive values are returned unchanged.
		constexpr TimeDelta Abs() const { return this->value_ < 0 ? TimeDelta(-this->value_) : *this; }

		constexpr TimeDelta operator+(TimeDelta other) const
		{
			return TimeDelta(Add(this->value_, other.value_));
		}
		constexpr TimeDelta operator-(TimeDelta other) const
		{
			return TimeDelta(Subtract(this->value_, other.value_));
		}
		constexpr TimeDelta& operator+=(TimeDelta other) { return *this = *this + other; }
		constexpr TimeDelta& operator-=(TimeDelta other) { return *this = *this - other; }
		using UnitBase::operator/;

	private:
		friend class UnitBase<TimeDelta>;
		constexpr explicit TimeDelta(int64_t value) : UnitBase(value) {}
	};

	// "-inf ms", "+inf ms", "N us", "N ms" or "N s", in the coarsest exact unit.
	std::string ToString(TimeDelta value);
} // namespace webrtc
