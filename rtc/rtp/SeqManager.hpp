#pragma once

#include <cstdint>
#include <limits>
#include <set>

namespace RTC
{
	// Maps the sequence numbers of an incoming stream onto a gap-free outgoing
	// sequence although some inputs are dropped, the source switches, or the
	// output starts at another offset. Also the wrap-around ordering (RFC 3550
	// appendix A.1 style serial arithmetic) used for every sequence number.
	//
	// T is an unsigned 8- or 16-bit type; N the number of bits in use (0: all
	// of T). Inputs are stored unmasked; comparisons mask both operands.
	template <typename T, uint8_t N = 0>
	class SeqManager
	{
		static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
		static_assert(N <= std::numeric_limits<T>::digits);

	public:
		static constexpr T MaxValue =
			(N == 0) ? std::numeric_limits<T>::max() : static_cast<T>((uint32_t { 1 } << N) - 1u);
		// Two values at most this far apart are ordered by their distance.
		static constexpr T HalfRange = MaxValue / 2;

	public:
		struct SeqLowerThan
		{
			bool operator()(T lhs, T rhs) const { return IsSeqLowerThan(lhs, rhs); }
		};

		struct SeqHigherThan
		{
			bool operator()(T lhs, T rhs) const { return IsSeqHigherThan(lhs, rhs); }
		};

	public:
		static bool IsSeqLowerThan(T lhs, T rhs)
		{
			const T a = Mask(lhs);
			const T b = Mask(rhs);

			return (b > a && static_cast<T>(b - a) <= HalfRange) ||
						 (a > b && static_cast<T>(a - b) > HalfRange);
		}

		static bool IsSeqHigherThan(T lhs, T rhs)
		{
			const T a = Mask(lhs);
			const T b = Mask(rhs);

			return (a > b && static_cast<T>(a - b) <= HalfRange) ||
						 (b > a && static_cast<T>(b - a) > HalfRange);
		}

	public:
		explicit SeqManager(T initial) : initialOutput(initial) {}

	public:
		void Sync(T input);
		void Drop(T input);
		// False for a dropped input; `output` is then left unchanged.
		bool Input(T input, T& output);
		T GetMaxInput() const { return this->maxInput; }
		T GetMaxOutput() const { return this->maxOutput; }
		// The highest output as handed out, the initial offset included.
		T GetMaxOutputSeq() const { return Mask(static_cast<T>(this->maxOutput + this->initialOutput)); }

	private:
		static T Mask(T value) { return static_cast<T>(value & MaxValue); }
		void ClearDropped();

	private:
		bool started { false };
		T initialOutput { 0 };
		T base { 0 };
		T maxOutput { 0 };
		T maxInput { 0 };
		T maxDroppedInput { 0 };
		T maxMappedInput { 0 };
		std::set<T, SeqLowerThan> dropped;
	};

	extern template class SeqManager<uint8_t>;
	extern template class SeqManager<uint8_t, 3>;
	extern template class SeqManager<uint16_t>;
	extern template class SeqManager<uint16_t, 15>;
} // namespace RTC
