#pragma once

#include <cstdint>

namespace RTC
{
	// Follows every rise of a value at once and lets a fall through no faster
	// than a linear decay of `decreaseFactor` of the last highest value per
	// second.
	class TrendCalculator
	{
	public:
		explicit TrendCalculator(float decreaseFactor);

	public:
		uint32_t GetValue() const { return this->value; }
		void Update(uint32_t newValue, uint64_t nowMs);
		// Takes the value as it is, also as the start of a new decay.
		void ForceUpdate(uint32_t newValue, uint64_t nowMs);

	private:
		float decreaseFactor;
		uint32_t value { 0u };
		uint32_t highestValue { 0u };
		uint64_t highestValueUpdatedAtMs { 0u };
	};
} // namespace RTC
