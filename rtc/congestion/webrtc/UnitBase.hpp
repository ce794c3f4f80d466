#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace webrtc
{
	// Base of the unit types: one signed 64-bit count of the finest unit, with
	// the largest and smallest values standing for plus and minus infinity, so
	// that the estimators share one rule for rounding and for overflow at the
	// infinities.
	template <class Unit>
	class UnitBase
	{
	public:
		static constexpr int64_t PlusInfinityVal { std::numeric_limits<int64_t>::max() };
		static constexpr int64_t MinusInfinityVal { std::numeric_limits<int64_t>::min() };

	public:
		static constexpr Unit Zero() { return Unit::FromCount(0); }
		static constexpr Unit PlusInfinity() { return Unit::FromCount(PlusInfinityVal); }
		static constexpr Unit MinusInfinity() { return Unit::FromCount(MinusInfinityVal); }

	public:
		constexpr bool IsZero() const { return this->value_ == 0; }
		constexpr bool IsFinite() const { return !IsInfinite(); }
		constexpr bool IsInfinite() const { return IsPlusInfinity() || IsMinusInfinity(); }
		constexpr bool IsPlusInfinity() const { return this->value_ == PlusInfinityVal; }
		constexpr bool IsMinusInfinity() const { return this->value_ == MinusInfinityVal; }

		constexpr auto operator<=>(const UnitBase& other) const = default;

		// Multiplication by a floating-point factor rounds to the nearest count,
		// halves away from zero; an infinite product gives the infinity of its sign.
		constexpr Unit operator*(double factor) const
		{
			return FromDouble(std::round(static_cast<double>(this->value_) * factor));
		}
		constexpr Unit operator*(int64_t factor) const
		{
			return Unit::FromCount(this->value_ * factor);
		}
		constexpr Unit operator*(int32_t factor) const { return *this * int64_t { factor }; }
		constexpr Unit operator/(int64_t divisor) const
		{
			return Unit::FromCount(this->value_ / divisor);
		}
		constexpr Unit operator/(double divisor) const { return *this * (1.0 / divisor); }
		constexpr double operator/(const UnitBase& other) const
		{
			return static_cast<double>(this->value_) / static_cast<double>(other.value_);
		}

	protected:
		constexpr explicit UnitBase(int64_t value) : value_(value) {}

		// Plus infinity or more gives plus infinity, minus infinity or less minus
		// infinity; anything else is truncated toward zero.
		static constexpr Unit FromDouble(double value)
		{
			if (value >= static_cast<double>(PlusInfinityVal))
			{
				return PlusInfinity();
			}
			if (value <= static_cast<double>(MinusInfinityVal))
			{
				return MinusInfinity();
			}

			return Unit::FromCount(static_cast<int64_t>(value));
		}

		template <typename T>
		static constexpr Unit FromScaled(T value, int64_t factor)
		{
			if constexpr (std::is_floating_point_v<T>)
			{
				return FromDouble(static_cast<double>(value) * static_cast<double>(factor));
			}
			else
			{
				return Unit::FromCount(static_cast<int64_t>(value) * factor);
			}
		}

		// The count in a coarser unit, rounded to the nearest, halves away from zero.
		constexpr int64_t RoundedTo(int64_t factor) const
		{
			// Rounding would overflow at the infinities.
			if (IsInfinite())
			{
				return this->value_ / factor;
			}

			return this->value_ >= 0 ? (this->value_ + factor / 2) / factor
															 : (this->value_ - factor / 2) / factor;
		}

		// The count times `factor`; the infinities give the floating-point ones.
		template <typename T>
		constexpr T ToFloating(double factor) const
		{
			if (IsPlusInfinity())
			{
				return std::numeric_limits<T>::infinity();
			}
			if (IsMinusInfinity())
			{
				return -std::numeric_limits<T>::infinity();
			}

			return static_cast<T>(static_cast<double>(this->value_) * factor);
		}

		// Sums and differences saturate at the infinities; plus infinity wins.
		static constexpr int64_t Add(int64_t lhs, int64_t rhs)
		{
			if (lhs == PlusInfinityVal || rhs == PlusInfinityVal)
			{
				return PlusInfinityVal;
			}
			if (lhs == MinusInfinityVal || rhs == MinusInfinityVal)
			{
				return MinusInfinityVal;
			}

			return lhs + rhs;
		}
		static constexpr int64_t Subtract(int64_t lhs, int64_t rhs)
		{
			if (lhs == PlusInfinityVal || rhs == MinusInfinityVal)
			{
				return PlusInfinityVal;
			}
			if (lhs == MinusInfinityVal || rhs == PlusInfinityVal)
			{
				return MinusInfinityVal;
			}

			return lhs - rhs;
		}

	protected:
		int64_t value_;
	};

	template <class Unit>
	constexpr Unit operator*(double factor, const UnitBase<Unit>& value)
	{
		return value * factor;
	}
} // namespace webrtc
