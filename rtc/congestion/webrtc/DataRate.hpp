/*
 * A rate type on UnitBase whose value_ holds whole bits per second. It provides factories,
 * accessors, same-type addition and subtraction, and free operators linking it to DataSize and
 * TimeDelta.
 */
#pragma once

#include <cstdint>
#include <string>

#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "rtc/congestion/webrtc/UnitBase.hpp"

namespace webrtc
{
	// A rate in bits per second.
	class DataRate : public UnitBase<DataRate>
	{
	public:
		template <typename T>
		static constexpr DataRate BitsPerSec(T value)
		{
			return FromScaled(value, 1);
		}
		template <typename T>
		static constexpr DataRate KilobitsPerSec(T value)
		{
			return FromScaled(value, 1000);
		}
		// Takes a raw bps count with no scaling.
		static constexpr DataRate FromCount(int64_t value) { return DataRate(value); }

	public:
		constexpr DataRate() : UnitBase(0) {}

	public:
		constexpr int64_t bps() const { return this->value_; }
		// Finite values round half up, so 1499 becomes 1 and 1500 becomes 2; infinities are only
		// divided.
		constexpr int64_t kbps() const { return IsFinite() ? (this->value_ + 500) / 1000 : this->value_ / 1000; }
		constexpr double BpsAsDouble() const { return ToFloating<double>(1.0); }
		constexpr double KbpsAsDouble() const { return ToFloating<double>(0.001); }

		constexpr DataRate operator+(DataRate other) const
		{
			return DataRate(Add(this->value_, other.value_));
		}
		constexpr DataRate operator-(DataRate other) const
		{
			return DataRate(Subtract(this->value_, other.value_));
		}
		constexpr DataRate& operator+=(DataRate other) { return *this = *this + other; }
		constexpr DataRate& operator-=(DataRate other) { return *this = *this - other; }
		using UnitBase::operator/;

	private:
		friend class UnitBase<DataRate>;
		// Private, so outside code builds values through the static factories; UnitBase reaches it
		// through friendship.
		constexpr explicit DataRate(int64_t value) : UnitBase(value) {}
	};

	// Bytes × 8,000,000 / microseconds, truncated.
	constexpr DataRate operator/(DataSize size, TimeDelta duration)
	{
		// Example: 1875 bytes over 15 ms is 1875 × 8,000,000 / 15,000 = 1,000,000 bps. The
		// duration must be nonzero.
		return DataRate::BitsPerSec(size.bytes() * 8000000 / duration.us());
	}

	// Bits per second × microseconds / 8,000,000, to the nearest byte.
	constexpr DataSize operator*(DataRate rate, TimeDelta duration)
	{
		// Example: 1,000,000 bps × 15 ms gives (15,000,000,000 + 4,000,000) / 8,000,000 = 1875
		// bytes.
		return DataSize::Bytes((rate.bps() * duration.us() + 4000000) / 8000000);
	}
	constexpr DataSize operator*(TimeDelta duration, DataRate rate)
	{
		return rate * duration;
	}

	// "-inf bps", "+inf bps", "N bps" or "N kbps" when a whole number of kbps.
	std::string ToString(DataRate value);
} // namespace webrtc
