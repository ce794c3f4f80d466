// RateCalculator update + rate per packet, against a plain running sum.

#include <benchmark/benchmark.h>

#include "rtc/rtp/RateCalculator.hpp"

namespace
{
	void BaselineRunningSum(benchmark::State& state)
	{
		uint64_t total { 0 };
		uint64_t nowMs { 0 };

		for (auto _ : state)
		{
			total += 1200;
			++nowMs;
			benchmark::DoNotOptimize(total);
			benchmark::DoNotOptimize(nowMs);
		}
	}

	// One update per ms over a 2,500 ms window, so slots keep opening and
	// expiring, and a rate read after each update.
	void RateCalculatorUpdateAndRate(benchmark::State& state)
	{
		RTC::RateCalculator calculator(2500);
		uint64_t nowMs { 0 };

		for (auto _ : state)
		{
			calculator.Update(1200, ++nowMs);
			benchmark::DoNotOptimize(calculator.GetRate(nowMs));
		}
	}
} // namespace

BENCHMARK(BaselineRunningSum);
BENCHMARK(RateCalculatorUpdateAndRate);
