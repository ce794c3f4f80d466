#include "rtc/rtp/SeqManager.hpp"

#include <iterator>

namespace RTC
{
	template <typename T, uint8_t N>
	void SeqManager<T, N>::Sync(T input)
	{
		// The input after this one continues right above the highest output.
		this->base = Mask(static_cast<T>(this->maxOutput - input));
		this->maxInput = input;
		this->dropped.clear();
	}

	template <typename T, uint8_t N>
	void SeqManager<T, N>::Drop(T input)
	{
		if (IsSeqHigherThan(input, this->maxInput))
		{
			this->maxInput = input;
			this->maxDroppedInput = input;
			// In-order drops land at the end: constant time with the hint.
			this->dropped.emplace_hint(this->dropped.end(), input);
			ClearDropped();
		}
		// An older drop only counts while nothing newer has been mapped since the
		// newest input, itself a drop; otherwise outputs already given out would
		// no longer be gap-free.
		else if (
			this->maxInput == this->maxDroppedInput && IsSeqHigherThan(input, this->maxMappedInput))
		{
			this->dropped.insert(input);
			ClearDropped();
		}
	}

	template <typename T, uint8_t N>
	bool SeqManager<T, N>::Input(T input, T& output)
	{
		if (!this->dropped.empty())
		{
			if (this->started && IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput = input;
				this->maxMappedInput = input;
			}

			ClearDropped();
		}

		T out;

		if (this->dropped.empty())
		{
			out = static_cast<T>(input + this->base);
		}
		else
		{
			const auto it = this->dropped.lower_bound(input);

			if (it != this->dropped.end() && !IsSeqHigherThan(*it, input))
			{
				return false;
			}

			// Count the dropped inputs older than this one from the lower bound to
			// the end: new inputs sit near the end, so this stays short however
			// many drops the set holds.
			const auto newer = static_cast<size_t>(std::distance(it, this->dropped.end()));
			const auto older = static_cast<T>(this->dropped.size() - newer);

			out = static_cast<T>(input + this->base - older);
		}

		out = Mask(out);

		if (!this->started)
		{
			this->started = true;
			this->maxInput = input;
			this->maxMappedInput = input;
			this->maxOutput = out;
		}
		else
		{
			if (IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput = input;
				this->maxMappedInput = input;
			}

			if (IsSeqHigherThan(out, this->maxOutput))
			{
				this->maxOutput = out;
			}
		}

		output = Mask(static_cast<T>(out + this->initialOutput));

		return true;
	}

	template <typename T, uint8_t N>
	void SeqManager<T, N>::ClearDropped()
	{
		if (this->dropped.empty())
		{
			return;
		}

		const size_t previousSize = this->dropped.size();

		// Entries that maxInput has left more than half the range behind now
		// compare as newer; they precede every future input, so they fold into
		// base and leave the set.
		auto it = this->dropped.begin();

		while (it != this->dropped.end() && IsSeqHigherThan(*it, this->maxInput))
		{
			it = this->dropped.erase(it);
		}

		const auto removed = static_cast<T>(previousSize - this->dropped.size());

		this->base = Mask(static_cast<T>(this->base - removed));
	}

	template class SeqManager<uint8_t>;
	template class SeqManager<uint8_t, 3>;
	template class SeqManager<uint16_t>;
	template class SeqManager<uint16_t, 15>;
} // namespace RTC
