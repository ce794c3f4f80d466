/*
 * Keeps a value that follows any rise at once but falls only along a linear decay measured from
 * the last peak, which is reset on every rise.
 */
#include "rtc/congestion/TrendCalculator.hpp"

#include <algorithm>

namespace RTC
{
	TrendCalculator::TrendCalculator(float factor) : decreaseFactor(factor) {}

	void TrendCalculator::Update(uint32_t newValue, uint64_t nowMs)
	{
		// A rise, or the first sample, restarts the decay.
		if (this->value == 0u || newValue >= this->value)
		{
			ForceUpdate(newValue, nowMs);

			return;
		}

		// Example: highestValue 1000 and factor 0.05 give 50 per second; 4000 ms after the peak
		// the decay is 200, so a sample of 600 yields max(600, 800) = 800.
		const float decreasePerSecond = static_cast<float>(this->highestValue) * this->decreaseFactor;
		const double decay = static_cast<double>(nowMs - this->highestValueUpdatedAtMs) / 1000.0 *
												 static_cast<double>(decreasePerSecond);

		// Once the decay reaches the whole peak, the floor is gone and the sample is taken as it
		// is.
		if (decay >= static_cast<double>(this->highestValue))
		{
			this->value = newValue;

			return;
		}

		this->value = std::max(newValue, this->highestValue - static_cast<uint32_t>(decay));
	}

	void TrendCalculator::ForceUpdate(uint32_t newValue, uint64_t nowMs)
	{
		this->value = newValue;
		this->highestValue = newValue;
		this->highestValueUpdatedAtMs = nowMs;
	}
} // namespace RTC
